/*
 * Runs one import: it reads the policies, backup jobs and restores of a window, adds jobs kept
 * from earlier runs that have ended since, and passes everything to the send callback in one call.
 * Backups and restores take the same path: kept rows are looked up again, the window is queried,
 * and a processor turns the joined list into what is sent. An error on the way returns at once, so
 * a partial read is not sent. The kept rows used are deleted last, after a successful send, so
 * that a failed run can be repeated from them.
 */
#include "imports/druva/druvaV1/execute.h"

#include "imports/druva/druvaV1/processors.h"
#include "imports/druva/druvaV1/running.h"
#include "repositories/running_jobs.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace druvaV1 {

// One value for the whole process: each call of Execute overwrites it.
utils::Zone location;

std::shared_ptr<imports::ToolExecutor> NewDruva() { return std::make_shared<Druva>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  // Only whole seconds are carried over, so a fraction is dropped: "10:00:00.75Z" becomes
  // "10:00:00Z". An offset is folded in: "12:00:00+02:00" also becomes "10:00:00Z".
  return utils::FormatRFC3339({t->unix, utils::Zone::UTC()});
}

api::Config ConfigFromSettings(const http::types::RetrieveConnectionParamsResult& settings, const utils::Zone& loc) {
  return {.ApiUrl = settings.Setting("api_url"), .ClientId = settings.Setting("client_id"),
          .SecretKey = settings.Setting("secret_key"), .OrganizationId = settings.Setting("organization_id"),
          .Location = loc};
}

namespace {

// Looks every kept row of one kind up again; find(workload, params) gives the record's current state.
template <typename Record, typename Params, typename Find>
utils::Status recheck(api::handlers::ApiHandler& handler, const std::string& connectionId,
                      repositories::RunningJobType type, std::vector<Record>& finished, std::vector<int64_t>& ids,
                      Find find) {
  // Backups and restores are told apart by type but share the row shape; for a restore, JobId
  // holds the restore id.
  auto rows = repositories::GetRunningJobs<RunningJobSession>(connectionId, type);
  if (!rows) return utils::Fail(rows.error());
  auto kept = rows->Get();
  if (!kept) return utils::Fail(kept.error());
  for (const auto& [id, row] : *kept) {
    auto workload = handler.Find(row.Endpoint);
    // Only this importer writes these rows, so an unknown key means the store was changed by hand.
    if (!workload)
      return utils::Failf("running job row {} (job {}) names no known workload: \"{}\"", id, row.JobId, row.Endpoint);
    // Passes the window stored in the row, not that of the current run: a job kept from the window
    // 00:00 to 06:00 is looked up there even when this run covers 06:00 to 12:00.
    utils::Result<Record> now = find(*workload, Params{row.JobId, row.StartTime, row.EndTime});
    // One failed lookup ends the whole pass, and the callers then return the error instead of the
    // partly filled lists.
    if (!now) return utils::Fail(now.error());
    if (now->EndTime.empty()) continue;  // still running: the row stays untouched
    // Record and row id are added together, so both lists stay equal in length and order, and an
    // id is listed only for a job that has ended.
    finished.push_back(std::move(*now));
    ids.push_back(id);
  }
  return utils::Ok();
}

}  // namespace

utils::Result<CompletedJobSessions> getLocalCompletedJobSessions(api::handlers::ApiHandler& handler,
                                                                 const std::string& connectionId) {
  CompletedJobSessions out;
  // The lambda is there because the two kinds use different lookup methods; the loop, the error
  // handling and the running check are shared in recheck.
  auto st = recheck<api::JobSession, api::endpoints::FindJobSessionParams>(
      handler, connectionId, repositories::RunningJobType::Backup, out.jobSessions, out.dbJobIds,
      [](api::endpoints::EndpointApiInterface& w, const api::endpoints::FindJobSessionParams& p) {
        return w.FindJobSession(p);
      });
  if (!st) return utils::Fail(st.error());
  return out;
}

utils::Result<CompletedRestores> getLocalCompletedRestores(api::handlers::ApiHandler& handler,
                                                           const std::string& connectionId) {
  CompletedRestores out;
  auto st = recheck<api::Restore, api::endpoints::FindRestoreParams>(
      handler, connectionId, repositories::RunningJobType::Restore, out.restores, out.dbJobIds,
      [](api::endpoints::EndpointApiInterface& w, const api::endpoints::FindRestoreParams& p) {
        return w.FindRestore(p);
      });
  if (!st) return utils::Fail(st.error());
  return out;
}

utils::Status Druva::Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                             const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                             const imports::SendDataToServer& sendDataToServer) {
  location = loc;
  auto client = api::GetApiClient(ConfigFromSettings(params.Result, loc));
  auto handler = api::handlers::GetApiHandler(client);

  // Both bounds are converted before the first query, so an unreadable date fails the run without
  // a request being made.
  auto fromDate = convertDateToApiFormat(startDate);
  if (!fromDate) return utils::Fail(fromDate.error());
  auto toDate = convertDateToApiFormat(endDate);
  if (!toDate) return utils::Fail(toDate.error());

  utils::MakeLog("Processing policies...", "info");
  // Policies come first because the job processor below is built with them.
  auto policies = handler->GetPolicies();
  if (!policies) return utils::Fail(policies.error());
  std::vector<utils::Policy> sharedPolicies = PolicyProcessor{}.Process(*policies);

  utils::MakeLog("Processing job sessions...", "info");
  JobSessionProcessor jobProcessor(tool, handler, *policies, *fromDate, *toDate);
  // Kept rows are read before the window's jobs are processed. Processing leaves new rows for jobs
  // still running, and in the other order those would be looked up again in the run that wrote
  // them.
  auto keptJobs = getLocalCompletedJobSessions(*handler, tool.ConnectionId);
  if (!keptJobs) return utils::Fail(keptJobs.error());
  auto jobs = handler->GetJobSessions(*fromDate, *toDate);
  if (!jobs) return utils::Fail(jobs.error());
  jobs->insert(jobs->end(), keptJobs->jobSessions.begin(), keptJobs->jobSessions.end());
  auto sessions = jobProcessor.Process(*jobs);
  if (!sessions) return utils::Fail(sessions.error());

  utils::MakeLog("Processing restores...", "info");
  RestoreProcessor restoreProcessor(tool, handler, *fromDate, *toDate);
  auto keptRestores = getLocalCompletedRestores(*handler, tool.ConnectionId);
  if (!keptRestores) return utils::Fail(keptRestores.error());
  auto restores = handler->GetRestores(*fromDate, *toDate);
  if (!restores) return utils::Fail(restores.error());
  restores->insert(restores->end(), keptRestores->restores.begin(), keptRestores->restores.end());
  // Row ids of both kinds go into one list, since deleting needs only the id and not the type.
  std::vector<int64_t> consumed = keptJobs->dbJobIds;
  consumed.insert(consumed.end(), keptRestores->dbJobIds.begin(), keptRestores->dbJobIds.end());
  auto evidences = restoreProcessor.Process(*restores);
  if (!evidences) return utils::Fail(evidences.error());

  // The rows must outlive this call: if the send fails, the run returns here with them untouched,
  // and the next run finds the same finished jobs again.
  if (auto st = sendDataToServer(*sessions, sharedPolicies, *evidences); !st) return st;

  // A failed delete is returned as the run's error even though the data has already gone out.
  for (int64_t id : consumed)
    if (auto st = repositories::DeleteRunningJob(id); !st) return st;
  return utils::Ok();
}

}  // namespace druvaV1
