#pragma once
// Job sessions of MySQL HeatWave DB system backups; the asset is the DB system, named by a GetDbSystem each.
#include <memory>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::sessions::sessionHeatWaveMysql {

bool Wanted(const api::MysqlBackup& b, const Window& w);
std::string getLevelFromMySQLBackup(const api::MysqlBackup& b);
int64_t parseExpirationAt(const api::MysqlBackup& b);
utils::Result<types::jobSessionItem> ToItem(const api::MysqlBackup& b, const std::string& assetName);

utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::string& startDate, const std::string& endDate);

}  // namespace oracleBackupV1::sessions::sessionHeatWaveMysql
