#pragma once
// The importer of SQL Server's own backup history: backup sets and failed backups as job sessions, restores as
// restore evidences; no policies, no state between runs.
#include <memory>
#include <string>

#include "imports/executor.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"

namespace sqlNativeBackupV1 {

class SqlNativeBackup : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewSqlNativeBackup();

// An RFC 3339 window text as the queries take it: "2024-05-01 08:00:00" in loc.
utils::Result<std::string> ToQueryDate(const std::string& rfc3339, const utils::Zone& loc);

// The driver's record from the connection settings; "database_port" must be a decimal integer.
utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace sqlNativeBackupV1
