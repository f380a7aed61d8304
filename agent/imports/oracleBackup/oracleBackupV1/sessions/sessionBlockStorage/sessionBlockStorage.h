#pragma once
// Job sessions of block storage: backups of block volumes, boot volumes and volume groups.
#include <memory>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::sessions::sessionBlockStorage {

enum class Kind { Volume, BootVolume, VolumeGroup };

// The asset OCID a backup of that kind carries.
const std::string& AssetId(const api::BlockBackup& b, Kind k);
// "AVAILABLE" or "FAULTY", and created inside the window.
bool Wanted(const api::BlockBackup& b, const Window& w);
// The level of a backup of that kind (warning once per unknown type and kind).
std::string Level(const api::BlockBackup& b, Kind k);
// The item of a wanted backup whose asset is called assetName.
utils::Result<types::jobSessionItem> ToItem(const api::BlockBackup& b, Kind k, const std::string& assetName,
                                            const std::vector<types::PolicyItem>& policies);

utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::vector<types::PolicyItem>& allPolicies, const std::string& startDate, const std::string& endDate);

}  // namespace oracleBackupV1::sessions::sessionBlockStorage
