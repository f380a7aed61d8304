#pragma once
// Policy pairs of block storage: volume backup policies (the provider's predefined ones and each
// compartment's) with the volumes, boot volumes and volume groups assigned to them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::policies::policyBlockStorage {

// "Gold (ocid1...)"
std::string PolicyName(const std::string& displayName, const std::string& id);
// The first policy with that OCID.
const api::VolumeBackupPolicy* findPolicyByID(const std::vector<api::VolumeBackupPolicy>& policies,
                                              const std::string& policyId);
// The pairs of one asset from its assignments.
std::vector<types::PolicyItem> PairsOf(const api::Asset& asset, const std::vector<api::PolicyAssignment>& assignments,
                                       const std::vector<api::VolumeBackupPolicy>& policies);

utils::Result<std::vector<types::PolicyItem>> GetPolicies(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments);

}  // namespace oracleBackupV1::policies::policyBlockStorage
