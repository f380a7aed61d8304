#pragma once
// Job sessions of PostgreSQL DB system backups; the asset is the DB system, named by a GetDbSystem each.
#include <memory>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::sessions::sessionPsql {

bool Wanted(const api::PsqlBackup& b, const Window& w);
int64_t parseExpirationAt(const api::PsqlBackup& b);
utils::Result<types::jobSessionItem> ToItem(const api::PsqlBackup& b, const std::string& assetName);

utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::string& startDate, const std::string& endDate);

}  // namespace oracleBackupV1::sessions::sessionPsql
