#pragma once
// The Backup Exec importer: policies, backup job histories as job sessions and restore job histories, read from
// its catalogue database on SQL Server; no state between runs, no concurrent tasks.
#include <memory>
#include <string>

#include "imports/backupExec/backupExecV24/client.h"
#include "imports/executor.h"

namespace backupExecV24 {

class BackupExec : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewBackupExec();

// An RFC 3339 window text as the queries take it, in the text's own offset: 2024-05-01T15:30:00-03:00 gives
// "2024-05-01 15:30:00". A bound before SQL Server's first datetime is written as that first instant.
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339);

// The driver's record from the connection settings; "database_port" must be a decimal integer.
utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace backupExecV24
