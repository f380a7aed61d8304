#pragma once
// The Azure Backup importer: the Recovery Services vaults of one subscription, their backup policies with the
// protected items using them, and the backup and restore jobs of the window. Nothing is kept between runs.
#include <memory>
#include <string>

#include "imports/executor.h"

namespace azureBackupV1 {

class AzureBackup : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewAzureBackup();

// An RFC 3339 text as the job filter writes dates: the same instant in UTC, "2006-01-02 03:04:05 PM".
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

}  // namespace azureBackupV1
