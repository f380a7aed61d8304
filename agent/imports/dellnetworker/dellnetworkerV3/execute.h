#pragma once
// The NetWorker importer: backup and clone jobs, protection policies with their groups' assets, and recover
// jobs, read through the REST interface version 3. No state between runs.
#include <memory>
#include <string>

#include "imports/dellnetworker/dellnetworkerV3/api/client.h"
#include "imports/executor.h"

namespace dellnetworkerV3 {

class DellNetworker : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewDellNetworker();

// The window text of the product's filters: UTC, whole seconds, "Z".
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

// The client's record from the settings "host", "port", "username" and "password".
api::Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings, const utils::Zone& loc);

}  // namespace dellnetworkerV3
