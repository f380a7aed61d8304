#pragma once
// The IBM Storage Protect importer: schedules as policies, summary and missed-event records as job sessions,
// restore and retrieve sessions, all read as SQL SELECTs through the Operations Center command interface.
#include <memory>
#include <string>

#include "imports/executor.h"

namespace IBMStorageProtectV8122 {

class IBMStorageProtect : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewIBMStorageProtect();

// "2024-03-01 10:00:00": the clock time of an RFC 3339 text in its own offset.
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339);

}  // namespace IBMStorageProtectV8122
