/*
 * Runs one import: it logs in, reads policies, job sessions and restores in that order, and hands
 * all three to the send callback in one call. The two job readers share a RunState, which collects
 * the children to park and the stored rows they used up. Everything is read before the store is
 * touched, so a failed read changes nothing there. Parking comes before the send and deletion
 * after it, an order that must stay as it is.
 */
#include "imports/netBackup/netBackupV104/execute.h"

#include <fmt/format.h>

#include "imports/netBackup/netBackupV104/jobSessions.h"
#include "imports/netBackup/netBackupV104/policies.h"
#include "imports/netBackup/netBackupV104/restores.h"
#include "repositories/running_jobs.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace netBackupV104 {

std::shared_ptr<imports::ToolExecutor> NewNetBackup() { return std::make_shared<NetBackup>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  // Milliseconds of the fraction, when there is one ("...:00.5Z" is 500).
  std::string millis = "000";
  // The seconds end at index 18, so a fraction starts with the dot at 19. Copying stops at the
  // first non-digit: ".25-01:00" gives "250", and digits after the third are cut off, not rounded.
  if (date.size() > 19 && date[19] == '.')
    for (size_t i = 0; i < 3 && 20 + i < date.size() && date[20 + i] >= '0' && date[20 + i] <= '9'; ++i)
      millis[i] = date[20 + i];
  std::string utc = utils::FormatRFC3339({t->unix, utils::Zone::UTC()});  // "...T13:00:00Z"
  // The closing "Z" is taken off so that the milliseconds can go in front of it.
  utc.pop_back();
  return fmt::format("{}.{}Z", utc, millis);
}

Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings) {
  return {settings.Setting("api_url"), settings.Setting("username"), settings.Setting("password"),
          settings.Setting("domain_type"), settings.Setting("domain_name")};
}

utils::Status NetBackup::Execute(repositories::ToolSetting tool,
                                 const http::types::RetrieveConnectionParamsResponse& params,
                                 const std::string& startDate, const std::string&, const utils::Zone&,
                                 const imports::SendDataToServer& sendDataToServer) {
  RunState run;  // this run's alone: nothing of an earlier run is left in it
  run.connectionId = tool.ConnectionId;

  // Converted before the client exists, so a bad start date ends the run without a request.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());

  NetBackupClient client(ConfigFromSettings(params.Result));
  if (auto st = client.MakeRequestLogin(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto policies = GetPolicies(client);
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto sessions = GetJobSessions(client, *start, run);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restores = GetRestores(client, *start, run);
  if (!restores) return utils::Fail(restores.error());

  // Parked before the send, so a failed send loses none of them.
  if (auto st = repositories::AddRunningJobs(run.connectionId, repositories::RunningJobType::Backup,
                                             run.JobSessionChildren);
      !st)
    return st;
  if (auto st = repositories::AddRunningJobs(run.connectionId, repositories::RunningJobType::Restore,
                                             run.RestoreChildren);
      !st)
    return st;

  // The callback takes the sessions first, although the policies were read first.
  if (auto st = sendDataToServer(*sessions, *policies, *restores); !st) return st;

  // Consumed rows go only after a good send; a failed run leaves them for the next.
  for (int64_t id : run.ConsumedRows())
    if (auto st = repositories::DeleteRunningJob(id); !st) return st;
  return utils::Ok();
}

}  // namespace netBackupV104
