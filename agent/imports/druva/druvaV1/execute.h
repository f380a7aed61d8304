#pragma once
// The Druva importer: backup and restore jobs of all eight workload families and their policies. Jobs and
// restores still running at the end of a window are kept in the running-job store and sent once a later run
// finds them finished.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imports/druva/druvaV1/api/client.h"
#include "imports/druva/druvaV1/api/handlers/handlers.h"
#include "imports/executor.h"

namespace druvaV1 {

class Druva : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewDruva();

// The run's zone, set at the start of every run.
extern utils::Zone location;

// The same instant as "2024-05-01T10:00:00Z"; the parse error as it is.
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

// The client's record from the settings "api_url", "client_id", "secret_key" and "organization_id".
api::Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings, const utils::Zone& loc);

// Kept rows whose job is now finished: the records and their row ids. Rows still running stay as they are.
struct CompletedJobSessions {
  std::vector<api::JobSession> jobSessions;
  std::vector<int64_t> dbJobIds;
};
struct CompletedRestores {
  std::vector<api::Restore> restores;
  std::vector<int64_t> dbJobIds;
};
utils::Result<CompletedJobSessions> getLocalCompletedJobSessions(api::handlers::ApiHandler& handler,
                                                                 const std::string& connectionId);
utils::Result<CompletedRestores> getLocalCompletedRestores(api::handlers::ApiHandler& handler,
                                                           const std::string& connectionId);

}  // namespace druvaV1
