/*
 * Runs one import pass: it puts the window into UTC, has the product clean its workspace, reads
 * policies, job sessions and restore sessions in that order, and hands all three to the caller's
 * callback in one call. Sessions remembered by earlier passes are asked for by name and appended
 * to the window's list before it is processed. An error ends the run at once, and the remembered
 * rows are deleted after the send, so a run that fails earlier leaves them for the next one.
 */
#include "imports/dataProtector/dataProtectorV10/execute.h"

#include "imports/dataProtector/dataProtectorV10/processors.h"
#include "utils/logs.h"

namespace dataProtectorV10 {

namespace {
utils::Zone location;  // the run's zone, replaced by every run
}  // namespace

std::shared_ptr<imports::ToolExecutor> NewDataProtector() { return std::make_shared<DataProtector>(); }

utils::Result<std::string> convertDateToApiFormat(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  // Rebuilding the text from the unix seconds drops the original offset and any fraction:
  // 2024-05-01T10:00:00+02:00 becomes 2024-05-01T08:00:00Z.
  return utils::FormatRFC3339({t->unix, utils::Zone::UTC()});
}

utils::Result<EndedSessions> RememberedSessionsEnded(Client& client, const std::string& connectionId,
                                                     const std::string& sessionType) {
  auto rows = repositories::GetDataProtectorRunningSessions(connectionId, sessionType);
  if (!rows) return utils::Fail(rows.error());
  EndedSessions out;
  for (const auto& row : *rows) {
    auto s = client.GetSession(row.SessionName);
    // One failed query gives up the whole list, so the caller deletes no row on a partial answer.
    if (!s) return utils::Fail(s.error());
    // Still running, or no longer known to the product: the row stays for the next run.
    if (!s->EndTime) continue;
    out.sessions.push_back(std::move(*s));
    out.rows.push_back(row.Id);
  }
  return out;
}

utils::Status DataProtector::Execute(repositories::ToolSetting tool,
                                     const http::types::RetrieveConnectionParamsResponse& params,
                                     const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                                     const imports::SendDataToServer& sendDataToServer) {
  location = loc;
  // Both dates are converted before the client exists, so a bad date fails the run before anything
  // is requested or logged.
  auto start = convertDateToApiFormat(startDate);
  if (!start) return utils::Fail(start.error());
  auto end = convertDateToApiFormat(endDate);
  if (!end) return utils::Fail(end.error());

  const auto& s = params.Result;
  auto client = std::make_shared<DataProtectorClient>(
      Config{s.Setting("hostname"), s.Setting("username"), s.Setting("password")});
  auto jobProcessor = GetJobSessionProcessor(tool, client);
  auto restoreProcessor = GetRestoreEvidenceProcessor(tool, client);
  PolicyProcessor policyProcessor;

  utils::MakeLog("Cleaning workspace...", "info");
  if (auto st = client->CleanWorkspace(); !st) return st;

  utils::MakeLog("Processing policies...", "info");
  auto lists = client->GetPolicies();
  if (!lists) return utils::Fail(lists.error());
  auto policies = policyProcessor.Process(lists->first, lists->second);
  if (!policies) return utils::Fail(policies.error());

  utils::MakeLog("Processing job sessions...", "info");
  auto sessions = client->GetSessions(*start, *end);
  if (!sessions) return utils::Fail(sessions.error());
  // The rows are read before the processor runs, because Process adds a row for each session
  // without an end. Read afterwards, the sessions just remembered would be queried in the same
  // run.
  auto endedBackups = RememberedSessionsEnded(*client, tool.ConnectionId, "BACKUP");
  if (!endedBackups) return utils::Fail(endedBackups.error());
  // No de-duplication: a session in both lists is reported twice.
  sessions->insert(sessions->end(), endedBackups->sessions.begin(), endedBackups->sessions.end());
  // The rows Process adds are not undone when a later step of this run fails.
  auto jobSessions = jobProcessor->Process(*sessions);
  if (!jobSessions) return utils::Fail(jobSessions.error());

  utils::MakeLog("Processing restores...", "info");
  auto restoreSessions = client->GetRestoreSessions(*start, *end);
  if (!restoreSessions) return utils::Fail(restoreSessions.error());
  auto endedRestores = RememberedSessionsEnded(*client, tool.ConnectionId, "RESTORE");
  if (!endedRestores) return utils::Fail(endedRestores.error());
  restoreSessions->insert(restoreSessions->end(), endedRestores->sessions.begin(), endedRestores->sessions.end());
  auto restores = restoreProcessor->Process(*restoreSessions);
  if (!restores) return utils::Fail(restores.error());

  if (auto st = sendDataToServer(*jobSessions, *policies, *restores); !st) return st;

  // Only once the data is sent; a row left here is reported again by the next run.
  for (const auto* rows : {&endedBackups->rows, &endedRestores->rows})
    for (int64_t id : *rows)
      if (auto st = repositories::DeleteDataProtectorRunningSession(id); !st) return st;
  return utils::Ok();
}

}  // namespace dataProtectorV10
