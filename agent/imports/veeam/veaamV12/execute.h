#pragma once
// The importer of the backup product's configuration database (SQL Server or PostgreSQL): policies, the job
// sessions of the window and its restores, sent once.
#include <memory>
#include <string>

#include "imports/executor.h"
#include "imports/veeam/veaamV12/client.h"

namespace veaamV12 {

class VeeamBackup : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewVeeamBackup();

// The window bound as the database compares it: the wall-clock reading in the text's own offset,
// "2024-05-01 10:00:00", fractions dropped.
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339);

// The connection values from the settings; "database_port" must be a decimal integer.
utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace veaamV12
