// Completed backup and replication tasks of the window as job sessions, with their error or warning details.
#include <string_view>

#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"
#include "utils/codes.h"
#include "utils/logcut.h"
#include "utils/logs.h"

namespace acronisV1::api::endpoints {

namespace {

// Plan types taken as they are, compared in lower case.
constexpr utils::CodeWord<std::string_view> kPlanTypes[] = {{"backup", utils::JobTypeBackup},
                                                           {"replicate", utils::JobTypeReplication}};

// Longer than 2048 bytes: the first 2044 bytes and "...", cut at a byte (the JSON writer mends a split character).
constexpr utils::CutRule kMessageCut{.limit = utils::MAX_LOG_MESSAGE_LENGTH, .cutAtLimit = false,
                                     .keep = utils::MAX_LOG_MESSAGE_LENGTH - 4, .onCharBoundary = false};

}  // namespace

// Compares without regard to case, so the codes "OK" and "ok" both count as success while
// "warning" does not. Callers keep the code itself as it was spelled.
bool isSuccess(const std::string& status) { return utils::ToLowerASCII(status) == "ok"; }

// The replication flag wins over the type text. After it comes a whole-word match in lower case,
// then a search for "backup" inside the type, which is how "policy.backup.azure" becomes a backup.
// Anything else, such as "archive", is logged as a warning and still counted as a backup, so a
// task is not dropped for its type.
std::string resolveJobType(const Task& task) {
  if (task.Context.Persistent_.IsReplicationPlan) return utils::JobTypeReplication;
  if (auto w = utils::FindCode<std::string_view>(kPlanTypes, utils::ToLowerASCII(task.Policy.Type)))
    return std::string(*w);
  if (task.Policy.Type.find("backup") != std::string::npos) return utils::JobTypeBackup;
  utils::AddLog("Job type not defined: " + task.Policy.Type, "warning");
  return utils::JobTypeBackup;
}

std::vector<utils::JobSessionLog> CutLogs(std::vector<utils::JobSessionLog> logs) {
  // Dropping the older entries first means only the ones that stay are shortened. With 15 entries,
  // the first five go.
  logs = utils::KeepEntries(std::move(logs), utils::MAX_LOGS, /*last=*/true);
  for (auto& l : logs) {
    l.Message = utils::CutLogText(l.Message, kMessageCut);
    if (l.Message.empty()) l.Message = l.ErrorCode;
  }
  return logs;
}

std::string LogsText(const std::vector<utils::JobSessionLog>& logs) { return logs.empty() ? "" : utils::LogsJson(logs); }

// Both dates must parse, or no session is built and the error goes back to the caller. The enqueue
// time serves as the start.
utils::Result<utils::JobSession> JobSessionFromTask(const ApiClient& client, const Task& task,
                                                    const std::vector<utils::JobSessionLog>& logs) {
  auto start = client.ConvertApiDateToTimestamp(task.EnqueuedAt);
  if (!start) return utils::Fail(start.error());
  auto end = client.ConvertApiDateToTimestamp(task.CompletedAt);
  if (!end) return utils::Fail(end.error());
  utils::JobSession s;
  s.PolicyName = task.Policy.Name;
  s.Status = task.Result.Code;
  s.StartTime = *start;
  s.EndTime = *end;
  // A task without the figure is written as "0", not as an empty text.
  s.Size = std::to_string(task.Progress.BytesSaved.value_or(0));
  s.SessionId = std::to_string(task.Id);
  s.Level = utils::JobLevelNotDefined;
  s.ExpirationAt = *end;
  s.Type = resolveJobType(task);
  // A task without a resource name gets an empty text, not a list holding one nameless asset.
  s.Assets = task.Resource.Name.empty() ? "" : utils::AssetsJson({{task.Resource.Name}});
  s.Logs = LogsText(CutLogs(logs));
  return s;
}

// The two completedAt values form a half-open window: a task completed exactly at the end belongs
// to the next window, so adjoining windows do not count it twice.
Query JobSessionsQuery(const std::string& start, const std::string& end) {
  return {{"state", {"completed"}},
          {"limit", {PageLimit}},
          {"completedAt", {"ge(" + start + ")", "lt(" + end + ")"}},
          {"policyType", {"backup", "replicate", "policy.backup.azure"}}};
}

// Collects the warnings of one task's activities, page by page. Returning an empty paging record
// from the callback is what stops the paging early; returning the page's own record goes on to the
// next one.
utils::Result<std::vector<utils::JobSessionLog>> EndpointApiClient::GetTaskActivitiesErrorLogs(int64_t taskId) {
  std::vector<utils::JobSessionLog> logs;
  Query query{{"limit", {PageLimit}}, {"taskId", {std::to_string(taskId)}}, {"resultCode", {"ge(warning)"}}};
  auto st = apiClient->Paginate(ActivitiesPath, query, [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
    auto page = utils::json::Decode<ActivityResponse>(body);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), body));
    for (const auto& a : page->Items) {
      // Without a warnings list the activity adds nothing, whatever its result code, and the
      // search moves on.
      if (!a.Result.Warnings) continue;
      for (const auto& w : *a.Result.Warnings) {
        // The entry takes its date from the activity, so warnings of one activity share the same
        // date.
        auto created = apiClient->ConvertApiDateToTimestamp(a.CreatedAt);
        if (!created) return utils::Fail(utils::WrapErr(created.error()));
        logs.push_back({std::to_string(*created), w.Code, w.Debug.Msg});
      }
    }
    // The first page with warnings is enough.
    if (!logs.empty()) return DefaultPaginationResponse{};
    return page->Paging;
  });
  if (!st) return utils::Fail(utils::WrapErrWithDebug(st.error(), taskId));
  return logs;
}

// The details of each task come from one of three places: none for a success, the error object if
// the result carries one, else the task's activities. A failure on one task ends the whole list.
utils::Result<std::vector<utils::JobSession>> EndpointApiClient::GetJobSessions(const std::string& start,
                                                                               const std::string& end) {
  std::vector<utils::JobSession> sessions;
  Query query = JobSessionsQuery(start, end);
  auto st = apiClient->Paginate(TasksPath, query, [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
    auto page = utils::json::Decode<TaskResponse>(body);
    if (!page) return utils::Fail(page.error());
    for (const auto& task : page->Items) {
      std::vector<utils::JobSessionLog> logs;
      // Tested first, so an error object on a successful task is ignored and no activities are
      // requested for it.
      if (isSuccess(task.Result.Code)) {
        // no entries
      } else if (task.Result.Error) {
        // The error object is read without a date of its own, so its entry is dated with the
        // task's enqueue time.
        auto at = apiClient->ConvertApiDateToTimestamp(task.EnqueuedAt);
        if (!at) return utils::Fail(at.error());
        logs.push_back({std::to_string(*at), task.Result.Error->Code, task.Result.Error->Debug.Msg});
      } else {
        // This runs a second paging inside the callback of the first, costing at least one more
        // request for each such task.
        auto found = GetTaskActivitiesErrorLogs(task.Id);
        if (!found) return utils::Fail(found.error());
        logs = std::move(*found);
      }
      auto s = JobSessionFromTask(*apiClient, task, logs);
      if (!s) return utils::Fail(s.error());
      sessions.push_back(std::move(*s));
    }
    return page->Paging;
  });
  if (!st) return utils::Fail(st.error());
  return sessions;
}

}  // namespace acronisV1::api::endpoints
