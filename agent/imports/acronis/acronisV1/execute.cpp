/*
 * Runs one import from start to end: it turns the window into UTC texts, builds a client from the
 * connection settings, then reads policies, job sessions and restores in that order. Each step
 * returns its error at once, so a later step runs only if the earlier ones succeeded. The zone is
 * kept in a variable shared by the whole process, which each run overwrites before building its
 * client.
 */
#include "imports/acronis/acronisV1/execute.h"

#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"
#include "utils/logs.h"

namespace acronisV1 {

namespace {
utils::Zone location;  // the run's zone, replaced by every run
}  // namespace

std::shared_ptr<imports::ToolExecutor> NewAcronis() { return std::make_shared<Acronis>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) { return utils::RFC3339InUTC(date); }

utils::Status Acronis::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                               const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                               const imports::SendDataToServer& sendDataToServer) {
  location = loc;
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  const auto& s = params.Result;
  api::endpoints::EndpointApiClient client(
      api::GetApiClient({s.Setting("api_url"), s.Setting("client_id"), s.Setting("secret_key"), location}));

  utils::MakeLog("Processing policies...", "info");
  auto policies = client.GetPolicies();
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto sessions = client.GetJobSessions(*start, *end);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restores = client.GetRestores(*start, *end);
  if (!restores) return utils::Fail(restores.error());

  // Sent in a single call after all three reads, so a failed read sends nothing. The arguments are
  // not in the order of reading: sessions come before policies.
  return sendDataToServer(*sessions, *policies, *restores);
}

}  // namespace acronisV1
