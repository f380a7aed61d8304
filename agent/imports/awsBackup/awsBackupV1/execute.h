#pragma once
// The AWS Backup importer: backup plans and selections as policies, finished backup jobs as job sessions and
// finished restore jobs, read from one account in one region with the connection's static credentials.
#include <cstdint>
#include <memory>
#include <string>

#include "imports/awsBackup/awsBackupV1/client.h"
#include "imports/executor.h"

namespace awsBackupV1 {

class AwsBackup : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewAwsBackup();

// Unix seconds of an RFC 3339 text; the parse error is returned as it is.
utils::Result<int64_t> convertDateToApiFormat(const std::string& date);

// "access_key", "secret_key" and "region", in this order.
Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace awsBackupV1
