#pragma once
// The Commvault importer: finished backup jobs, schedule policies with their clients, and restore jobs read
// through the Command Center REST interface. No state between runs.
#include <cstdint>
#include <memory>
#include <string>

#include "imports/commvault/commvaultV1132/api/client.h"
#include "imports/executor.h"

namespace commvaultV1132 {

class Commvault : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

// The registry's factory.
std::shared_ptr<imports::ToolExecutor> NewCommvault();

// Unix seconds of an RFC 3339 text; the parse error is returned as it is.
utils::Result<int64_t> convertDateToApiFormat(const std::string& date);

// The client's record from the connection settings "api_url", "username" and "password".
api::Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings);

}  // namespace commvaultV1132
