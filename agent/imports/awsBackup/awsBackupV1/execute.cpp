/*
 * Runs one import from start to end: it parses the date range, opens a session, fetches policies,
 * job sessions and restores in turn, and converts each into shared records. The first error ends
 * the run and is returned. Records go out in a single call at the very end, so a failed step means
 * that nothing was sent.
 */
#include "imports/awsBackup/awsBackupV1/execute.h"

#include "utils/logs.h"
#include "utils/times.h"

namespace awsBackupV1 {

std::shared_ptr<imports::ToolExecutor> NewAwsBackup() { return std::make_shared<AwsBackup>(); }

utils::Result<int64_t> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  return t->unix;
}

Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  // Values are matched to Config by position, so their order has to follow its members.
  return {settings.Setting("access_key"), settings.Setting("secret_key"), settings.Setting("region")};
}

utils::Status AwsBackup::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                 const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                 const imports::SendDataToServer& sendDataToServer) {
  // Nothing of an earlier run is read by this one.
  AwsConfig.reset();
  AwsSession.reset();
  LocalPolicies.clear();

  // Both dates are parsed before the client is obtained, so a malformed date fails without opening
  // a session.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  auto client = GetClient(ConfigFromSettings(params.Result));
  if (auto st = client->CreateSession(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto policyItems = client->GetPolicies();
  if (!policyItems) return utils::Fail(policyItems.error());
  auto policies = PreparePolicy{}.ProcessPolicies(*policyItems);
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  // Job sessions and restores share one date range; the policies above are fetched without any.
  auto sessionItems = client->GetJobSessions(*start, *end);
  if (!sessionItems) return utils::Fail(sessionItems.error());
  auto sessions = PrepareJobSessionProcessor{}.ProcessJobSessions(*sessionItems);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restoreItems = client->GetRestores(*start, *end);
  if (!restoreItems) return utils::Fail(restoreItems.error());
  auto restores = PrepareRestoreProcessor{}.ProcessRestores(*restoreItems);
  if (!restores) return utils::Fail(restores.error());

  // Sessions go first here although policies were fetched first. The callback's status becomes the
  // result of the run.
  return sendDataToServer(*sessions, *policies, *restores);
}

}  // namespace awsBackupV1
