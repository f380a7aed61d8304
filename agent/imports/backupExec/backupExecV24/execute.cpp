/*
 * Carries out one import: it turns the date window and the settings into query bounds and a
 * Config, connects, then reads and processes policies, job sessions and restores in turn. The
 * results go to the server in a single call at the end, so a failure in an earlier step sends
 * nothing. The connection lives in the shared sqlClient for the length of the run.
 */
#include "imports/backupExec/backupExecV24/execute.h"

#include "imports/backupExec/backupExecV24/jobSession.h"
#include "imports/backupExec/backupExecV24/policy.h"
#include "imports/backupExec/backupExecV24/restore.h"
#include "sqlDrivers/literals.h"
#include "sqlDrivers/setup.h"
#include "utils/logs.h"

namespace backupExecV24 {

std::shared_ptr<imports::ToolExecutor> NewBackupExec() { return std::make_shared<BackupExec>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339) {
  auto t = utils::ParseRFC3339(rfc3339);
  if (!t) return utils::Fail(t.error());
  // The zero time of a connection's first run lies before anything datetime holds and would fail every query.
  return sqlDrivers::MSSQLDateTimeText(*t);
}

utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  // The port is the one setting whose conversion can fail, so it is settled before the Config is
  // filled.
  auto port = sqlDrivers::PortSetting(settings.Setting("database_port"));
  if (!port) return utils::Fail(port.error());
  Config c;
  c.DatabaseInstance = settings.Setting("database_instance");
  c.DatabaseHost = settings.Setting("database_host");
  c.DatabasePort = *port;
  c.DatabaseName = settings.Setting("database_name");
  // Only the exact text "windows" turns this on. The username and password are copied either way.
  c.UseWindowsAuth = settings.Setting("database_authentication") == "windows";
  c.Username = settings.Setting("username");
  c.Password = settings.Setting("password");
  return c;
}

namespace {

// The run's connection is released however the run ends.
struct ReleaseConnection {
  // Being a destructor, this also covers each early return in Execute.
  ~ReleaseConnection() { sqlClient.reset(); }
};

}  // namespace

utils::Status BackupExec::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                  const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                  const imports::SendDataToServer& sendDataToServer) {
  sqlClient.reset();
  // Declared before the other locals and so destroyed last. The connection therefore stays open
  // until sendDataToServer has returned.
  ReleaseConnection release;

  // Both bounds are converted before connecting, so a malformed date fails without opening a
  // connection.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  auto config = ConfigFromSettings(params.Result);
  if (!config) return utils::Fail(config.error());
  auto client = GetClient(*config);
  if (auto st = client->Setup(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  // Policies take no window: each run reads them all.
  auto policyItems = client->GetPolicies();
  if (!policyItems) return utils::Fail(policyItems.error());
  auto policies = PreparePolicy().ProcessPolicies(*policyItems);

  utils::MakeLog("Processing job sessions...", "info");
  auto jobItems = client->GetJobSessions(*start, *end);
  if (!jobItems) return utils::Fail(jobItems.error());
  auto sessions = PrepareJobSessionProcessor().ProcessJobSessions(*jobItems);

  utils::MakeLog("Processing restores...", "info");
  auto restoreItems = client->GetRestores(*start, *end);
  if (!restoreItems) return utils::Fail(restoreItems.error());
  auto restores = PrepareRestoreProcessor().ProcessRestores(*restoreItems);

  // The order is sessions, policies, restores, which differs from the order they were read in.
  return sendDataToServer(sessions, policies, restores);
}

}  // namespace backupExecV24
