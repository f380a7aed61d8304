#pragma once
// Job sessions of the Database service's backups; the asset is the database, named by a GetDatabase each.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::sessions::sessionDatabaseBackup {

// "ACTIVE" or "FAILED", and started inside the window.
bool Wanted(const api::DatabaseBackup& b, const Window& w);
std::string getLevelFromDatabaseBackup(const api::DatabaseBackup& b);
// From the database: created + recovery window days, or created + 999 years without a backup configuration
// (or without a recovery window in it); 0 when the database is unknown or has no creation time.
int64_t parseExpirationAt(const std::optional<api::Database>& db);
// The item of a wanted backup; db absent when its lookup failed (the item is named by the database OCID).
utils::Result<types::jobSessionItem> ToItem(const api::DatabaseBackup& b, const std::optional<api::Database>& db,
                                            const std::vector<types::PolicyItem>& policies);

utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::vector<types::PolicyItem>& allPolicies, const std::string& startDate, const std::string& endDate);

}  // namespace oracleBackupV1::sessions::sessionDatabaseBackup
