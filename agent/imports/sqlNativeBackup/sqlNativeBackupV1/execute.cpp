/*
 * Carries out one import run: it converts the window and the settings, reads backups and restores
 * through the client, turns them into job sessions and restore evidences, and sends both in a
 * single call. Each step returns its error at once, so a failure before the end sends nothing.
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/execute.h"

#include "imports/sqlNativeBackup/sqlNativeBackupV1/jobSessions.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/restores.h"
#include "sqlDrivers/literals.h"
#include "sqlDrivers/setup.h"
#include "utils/logs.h"

namespace sqlNativeBackupV1 {

std::shared_ptr<imports::ToolExecutor> NewSqlNativeBackup() { return std::make_shared<SqlNativeBackup>(); }

// Keeps the instant and changes the clock reading: "2024-05-01T11:00:00Z" in a zone three hours
// behind UTC gives "2024-05-01 08:00:00".
utils::Result<std::string> ToQueryDate(const std::string& rfc3339, const utils::Zone& loc) {
  auto t = utils::ParseRFC3339(rfc3339);
  if (!t) return utils::Fail(t.error());
  // A bound before SQL Server's first datetime (the zero time of a first run) would fail every query.
  return sqlDrivers::MSSQLDateTimeText({t->unix, loc});
}

// A missing port setting fails just like an empty one; there is no default port.
utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  auto port = sqlDrivers::PortSetting(settings.Setting("database_port"));
  if (!port) return utils::Fail(port.error());

  Config c;
  c.DatabaseInstance = settings.Setting("database_instance");
  c.DatabaseHost = settings.Setting("database_host");
  c.DatabasePort = *port;
  // Fixed, not taken from the settings: the history tables are in msdb.
  c.DatabaseName = "msdb";
  // The comparison is exact, so "Windows" selects a SQL login.
  c.UseWindowsAuth = settings.Setting("database_authentication") == "windows";
  c.Username = settings.Setting("username");
  c.Password = settings.Setting("password");
  return c;
}

utils::Status SqlNativeBackup::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                       const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                                       const imports::SendDataToServer& sendDataToServer) {
  // Must come before GetBackups, which reads this variable to place error-log times.
  location = loc;

  // Window and settings are checked before GetClient, so bad input never opens a connection.
  auto start = ToQueryDate(startDate, location);
  if (!start) return utils::Fail(start.error());
  auto end = ToQueryDate(endDate, location);
  if (!end) return utils::Fail(end.error());

  auto config = ConfigFromSettings(params.Result);
  if (!config) return utils::Fail(config.error());

  auto client = GetClient(*config);
  if (!client) return utils::Fail(client.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto backups = (*client)->GetBackups(*start, *end);
  if (!backups) return utils::Fail(backups.error());
  auto sessions = PrepareJobSessionProcessor().Process(*backups);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restores = (*client)->GetRestores(*start, *end);
  if (!restores) return utils::Fail(restores.error());
  auto evidences = PrepareRestoreProcessor().Process(*restores);
  if (!evidences) return utils::Fail(evidences.error());

  // The empty middle argument is the policies. The callback's status is returned as it is, so the
  // caller still sees an upload's status code.
  return sendDataToServer(*sessions, {}, *evidences);
}

}  // namespace sqlNativeBackupV1
