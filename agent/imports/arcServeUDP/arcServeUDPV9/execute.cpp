#include "imports/arcServeUDP/arcServeUDPV9/execute.h"

#include <charconv>

#include "imports/arcServeUDP/arcServeUDPV9/jobSessions.h"
#include "imports/arcServeUDP/arcServeUDPV9/policies.h"
#include "imports/arcServeUDP/arcServeUDPV9/restores.h"
#include "sqlDrivers/literals.h"
#include "utils/logs.h"

namespace arcServeUDPV9 {

std::shared_ptr<imports::ToolExecutor> NewArcServeUDP() { return std::make_shared<ArcServeUDP>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339) {
  auto t = utils::ParseRFC3339(rfc3339);
  if (!t) return utils::Fail(t.error());
  // The zero time of a connection's first run lies before SQL Server's datetime and would fail every query.
  return sqlDrivers::MSSQLDateTimeText({t->unix, utils::Zone::UTC()});
}

utils::Result<Config> ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  std::string port = settings.Setting("database_port");
  std::string_view digits = port;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    return utils::Failf("invalid database_port \"{}\": not a decimal integer", port);
  if (ec == std::errc::result_out_of_range) return utils::Failf("invalid database_port \"{}\": value out of range", port);

  Config c;
  c.DatabaseInstance = settings.Setting("database_instance");
  c.DatabaseHost = settings.Setting("database_host");
  c.DatabasePort = value;
  c.DatabaseName = settings.Setting("database_name");
  c.UseWindowsAuth = settings.Setting("database_authentication") == "windows";
  c.Username = settings.Setting("username");
  c.Password = settings.Setting("password");
  return c;
}

utils::Status ArcServeUDP::Execute(repositories::ToolSetting, const http::types::RetrieveConnectionParamsResponse& params,
                                   const std::string& startDate, const std::string& endDate, const utils::Zone&,
                                   const imports::SendDataToServer& sendDataToServer) {
  sqlClient.reset();  // the last run's driver is never reused

  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  auto config = ConfigFromSettings(params.Result);
  if (!config) return utils::Fail(config.error());

  ArcServeUDPClient client(std::move(*config));
  if (auto st = client.Setup(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto rows = client.getPolicies();
  if (!rows) return utils::Fail(rows.error());
  auto policies = PolicyProcessor().Process(*rows);
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto jobs = client.getJobSessions(*start, *end);
  if (!jobs) return utils::Fail(jobs.error());
  auto sessions = JobSessionProcessor().Process(*jobs);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restoreRows = client.getRestores(*start, *end);
  if (!restoreRows) return utils::Fail(restoreRows.error());
  auto restores = RestoreEvidenceProcessor().Process(*restoreRows);
  if (!restores) return utils::Fail(restores.error());

  return sendDataToServer(*sessions, *policies, *restores);
}

}  // namespace arcServeUDPV9
