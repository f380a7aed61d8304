#pragma once
// The NetBackup importer: classic policies and protection plans, finished backup jobs (one record per job
// family) and finished restores, read through the REST interface. Child jobs whose parent is not reported yet
// are parked in the running-job store until a later run reports their family.
#include <memory>
#include <string>

#include "imports/executor.h"
#include "imports/netBackup/netBackupV104/client.h"

namespace netBackupV104 {

class NetBackup : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewNetBackup();

// The filter form of an RFC 3339 instant: UTC, milliseconds, "Z" ("2024-05-01T13:00:00.000Z").
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace netBackupV104
