/*
 * Runs one import from start to end: the window's two texts become Unix seconds, the connection
 * settings become an API client, and policies, job sessions and restores are then read one after
 * the other. The first step that fails returns its error at once, so the send callback is reached
 * only with three complete lists, and then a single time. The tool setting and the zone are not
 * used.
 */
#include "imports/commvault/commvaultV1132/execute.h"

#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "imports/commvault/commvaultV1132/processor/policy/policy.h"
#include "utils/crypto.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace commvaultV1132 {

std::shared_ptr<imports::ToolExecutor> NewCommvault() { return std::make_shared<Commvault>(); }

utils::Result<int64_t> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  return t->unix;
}

api::Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  api::Config c;
  c.ApiURL = settings.Setting("api_url");
  if (c.ApiURL.ends_with('/')) c.ApiURL.pop_back();  // one only: "host//" keeps one
  c.Username = settings.Setting("username");
  c.Password = utils::crypto::Base64Encode(settings.Setting("password"));  // the login takes the password in base64
  return c;
}

utils::Status Commvault::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                 const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                 const imports::SendDataToServer& sendDataToServer) {
  // Both dates are parsed before the client is made, so a malformed window ends the run without a
  // request, not even a login.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  api::endpoints::EndpointApiClient client(api::GetApiClient(ConfigFromSettings(params.Result)));

  utils::MakeLog("Processing policies...", "info");
  auto policies = client.GetPolicies();
  if (!policies) return utils::Fail(policies.error());
  // Only the policy pairs are reduced here; sessions and restores are sent as the client returned
  // them.
  std::vector<utils::Policy> unique = processor::policy::Process(*policies);

  utils::MakeLog("Processing job sessions...", "info");
  auto sessions = client.GetJobSessions(*start, *end);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restores = client.GetRestores(*start, *end);
  if (!restores) return utils::Fail(restores.error());

  return sendDataToServer(*sessions, unique, *restores);
}

}  // namespace commvaultV1132
