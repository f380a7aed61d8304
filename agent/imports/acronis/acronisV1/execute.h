#pragma once
// The Cyber Protect Cloud importer: protection plans with their resources, completed backup and replication
// tasks with their error or warning details, and completed recovery tasks. Nothing is kept between runs.
#include <memory>
#include <string>

#include "imports/executor.h"

namespace acronisV1 {

class Acronis : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewAcronis();

// The same instant in UTC, RFC 3339 with whole seconds and "Z"; the parse error for a text that is not RFC 3339.
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

}  // namespace acronisV1
