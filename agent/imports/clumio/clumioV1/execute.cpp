/*
 * Runs one import from start to upload. Both window bounds are moved to UTC, a client is built
 * from the connection settings, then policies, backups and restores are fetched and converted in
 * that order. Policies come first because the job sessions look up asset names and retention in
 * them. Tasks that earlier runs recorded as unfinished are queried again and, once ended, join the
 * window's tasks. An error before the upload returns at once with nothing sent and the recorded
 * rows still in place.
 */
#include "imports/clumio/clumioV1/execute.h"

#include "imports/clumio/clumioV1/processors.h"
#include "utils/logs.h"

namespace clumioV1 {

namespace {

utils::Zone location;  // the run's zone, replaced by every run

// tasks[i] was found through rows[i]. The tasks go on to conversion, while the rows are kept aside
// for deletion at the end of the run.
struct Finished {
  std::vector<Task> tasks;
  std::vector<repositories::ClumioRunningTask> rows;
};

// The recorded tasks of a category that have ended since, with their rows.
utils::Result<Finished> getFinishedTempRunningTasks(const std::string& connectionId, ClientInterface& client,
                                                    const std::string& sessionType) {
  auto rows = repositories::GetClumioRunningTasks(connectionId, sessionType);
  if (!rows) return utils::Fail(rows.error());
  Finished out;
  for (const auto& row : *rows) {
    auto task = client.FindTask(row.TaskId);
    // One failed lookup ends the collection, and with it the run.
    if (!task) return utils::Fail(task.error());
    if (!task->EndTime) continue;  // still running: its row waits for a later run
    out.tasks.push_back(std::move(*task));
    out.rows.push_back(row);
  }
  return out;
}

}  // namespace

std::shared_ptr<imports::ToolExecutor> NewClumio() { return std::make_shared<Clumio>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) { return utils::RFC3339InUTC(date); }

utils::Status Clumio::Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                              const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                              const imports::SendDataToServer& sendDataToServer) {
  location = loc;
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());
  auto client = GetClient({params.Result.Setting("api_url"), params.Result.Setting("token"), location});

  utils::MakeLog("Processing policies...", "info");
  auto policies = client->GetPolicies();
  if (!policies) return utils::Fail(policies.error());
  // The pair holds the policy definitions first and the policy-asset rows second. The shared
  // policies need just the rows; the job sessions further down need both.
  std::vector<utils::Policy> shared = PolicyProcessor().Process(policies->second);

  utils::MakeLog("Processing job sessions...", "info");
  auto backups = client->GetBackupTasks(*start, *end);
  if (!backups) return utils::Fail(backups.error());
  // Read before Process records this window's unfinished tasks, so a task recorded now is first
  // looked up by the next run.
  auto endedBackups = getFinishedTempRunningTasks(tool.ConnectionId, *client, "BACKUP");
  if (!endedBackups) return utils::Fail(endedBackups.error());
  // Ended tasks take the same conversion as the window's own. They have an EndTime, so Process
  // does not record them a second time.
  backups->insert(backups->end(), endedBackups->tasks.begin(), endedBackups->tasks.end());
  JobSessionProcessor jobs(tool, client, policies->second, policies->first);
  auto sessions = jobs.Process(*backups);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restoreTasks = client->GetRestoreTasks(*start, *end);
  if (!restoreTasks) return utils::Fail(restoreTasks.error());
  auto endedRestores = getFinishedTempRunningTasks(tool.ConnectionId, *client, "RESTORE");
  if (!endedRestores) return utils::Fail(endedRestores.error());
  restoreTasks->insert(restoreTasks->end(), endedRestores->tasks.begin(), endedRestores->tasks.end());
  auto restores = RestoreEvidenceProcessor(tool, client).Process(*restoreTasks);
  if (!restores) return utils::Fail(restores.error());

  if (auto st = sendDataToServer(*sessions, shared, *restores); !st) return st;
  // Only after a good upload; a row left behind is reported again by the next run.
  for (const auto* rows : {&endedBackups->rows, &endedRestores->rows})
    for (const auto& row : *rows)
      if (auto st = repositories::DeleteClumioRunningTask(row.Id); !st) return st;
  return utils::Ok();
}

}  // namespace clumioV1
