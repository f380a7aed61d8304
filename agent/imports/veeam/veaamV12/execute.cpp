/*
 * Runs one import from settings to upload. The run first resets the module's shared state, then
 * checks the window and the settings, so bad input fails before a connection is made. The client
 * must be set up and asked for version and main host before the data queries, since later steps
 * depend on both. Policies, sessions and restores are each fetched and then processed, and the
 * callback is reached only if every step succeeded, so nothing partial is sent.
 */
#include "imports/veeam/veaamV12/execute.h"

#include "utils/logs.h"
#include "utils/times.h"

namespace veaamV12 {

std::shared_ptr<imports::ToolExecutor> NewVeeamBackup() { return std::make_shared<VeeamBackup>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339) {
  auto t = utils::ParseRFC3339(rfc3339);
  if (!t) return utils::Fail(t.error());
  return utils::FormatReport(*t);
}

utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  // Parsed first, so an absent, empty or non-numeric port ends the call before the other settings
  // are read.
  auto port = ParseDecimal(settings.Setting("database_port"), "database_port");
  if (!port) return utils::Fail(port.error());
  Config c;
  c.DatabaseType = settings.Setting("database_type");
  c.DatabaseInstance = settings.Setting("database_instance");
  c.DatabaseHost = settings.Setting("database_host");
  c.DatabasePort = *port;
  c.DatabaseName = settings.Setting("database_name");
  // An exact match: "Windows" or "windows " counts as database authentication.
  c.UseWindowsAuth = settings.Setting("database_authentication") == "windows";
  c.Username = settings.Setting("username");
  c.Password = settings.Setting("password");
  return c;
}

utils::Status VeeamBackup::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                   const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                   const imports::SendDataToServer& sendDataToServer) {
  utils::MakeLog("Fetching policies and backup sessions...", "info");
  // These defaults stay in force when the database has no row for the host or the version, and
  // they stop one run's values from leaking into the next.
  MAIN_HOST = "localhost";
  VERSION = 12;
  policiesMap.clear();

  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  auto config = ConfigFromSettings(params.Result);
  if (!config) return utils::Fail(config.error());

  auto client = GetClient(*config);
  if (!client) return utils::Fail(client.error());
  if (auto st = (*client)->Setup(); !st) return st;
  if (auto st = (*client)->GetVersion(); !st) return st;
  if (auto st = (*client)->GetMainHost(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto items = (*client)->GetPolicies();
  if (!items) return utils::Fail(items.error());
  auto policies = PreparePolicy().ProcessPolicies(*items);

  utils::MakeLog("Processing job sessions...", "info");
  auto sessionItems = (*client)->GetJobSessions(*start, *end);
  if (!sessionItems) return utils::Fail(sessionItems.error());
  auto sessions = PrepareJobSessionProcessor().ProcessJobSessions(*sessionItems);

  utils::MakeLog("Processing restores...", "info");
  auto restoreItems = (*client)->GetRestores(*start, *end);
  if (!restoreItems) return utils::Fail(restoreItems.error());
  auto restores = PrepareRestoreProcessor().ProcessRestores(*restoreItems);

  // The callback's own error is handed back unwrapped.
  return sendDataToServer(sessions, policies, restores);
}

}  // namespace veaamV12
