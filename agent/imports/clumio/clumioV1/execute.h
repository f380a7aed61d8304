#pragma once
// The Clumio importer: policy definitions with the protected assets of six sources, backup and restore tasks
// of the window, and tasks earlier runs saw unfinished (kept in clumio_running_tasks until they end).
#include <memory>
#include <string>

#include "imports/executor.h"

namespace clumioV1 {

class Clumio : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewClumio();

// An RFC 3339 text moved to UTC, without fractions.
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

}  // namespace clumioV1
