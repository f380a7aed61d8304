#include "imports/dellnetworker/dellnetworkerV3/execute.h"

#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace dellnetworkerV3 {

namespace {

// The zone of the current run; runs never overlap.
utils::Zone location;

}  // namespace

std::shared_ptr<imports::ToolExecutor> NewDellNetworker() { return std::make_shared<DellNetworker>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) { return utils::RFC3339InUTC(date); }

api::Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings, const utils::Zone& loc) {
  return {settings.Setting("host"), settings.Setting("port"), settings.Setting("username"),
          settings.Setting("password"), loc};
}

utils::Status DellNetworker::Execute(repositories::ToolSetting,
                                     const http::types::RetrieveConnectionParamsResponse& params,
                                     const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                                     const imports::SendDataToServer& sendDataToServer) {
  location = loc;
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  api::endpoints::EndpointApiClient client(api::GetApiClient(ConfigFromSettings(params.Result, location)));

  utils::MakeLog("Processing policies...", "info");
  auto policies = client.GetPolicies();
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto sessions = client.GetJobSessions(*start, *end);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restores = client.GetRestores(*start, *end);
  if (!restores) return utils::Fail(restores.error());

  return sendDataToServer(*sessions, *policies, *restores);
}

}  // namespace dellnetworkerV3
