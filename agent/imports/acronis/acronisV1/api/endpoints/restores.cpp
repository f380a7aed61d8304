// Completed recovery tasks of the window as restore evidences.
#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"

namespace acronisV1::api::endpoints {

// Both dates must parse; on failure the error carries the offending date text.
utils::Result<utils::RestoreEvidence> RestoreFromTask(const ApiClient& client, const Task& task) {
  auto start = client.ConvertApiDateToTimestamp(task.EnqueuedAt);
  if (!start) return utils::Fail(utils::WrapErrWithDebug(start.error(), task.EnqueuedAt));
  auto end = client.ConvertApiDateToTimestamp(task.CompletedAt);
  if (!end) return utils::Fail(utils::WrapErrWithDebug(end.error(), task.CompletedAt));
  // The values are placed by position, so their order must follow the fields of RestoreEvidence.
  // The size is bytesProcessed, or "0" when the reply has none.
  return utils::RestoreEvidence{std::to_string(task.Id), *start, *end, task.Result.Code,
                                std::to_string(task.Progress.BytesProcessed.value_or(0))};
}

// Uses the same half-open window as JobSessionsQuery. Only the policy type differs, which keeps
// recovery tasks out of the job sessions.
Query RestoresQuery(const std::string& start, const std::string& end) {
  return {{"state", {"completed"}},
          {"limit", {PageLimit}},
          {"completedAt", {"ge(" + start + ")", "lt(" + end + ")"}},
          {"policyType", {"recovery"}}};
}

// Results gather across pages in reply order. A page that does not decode or a task with a bad
// date fails the whole call, and the restores gathered so far are discarded.
utils::Result<std::vector<utils::RestoreEvidence>> EndpointApiClient::GetRestores(const std::string& start,
                                                                                  const std::string& end) {
  std::vector<utils::RestoreEvidence> restores;
  Query query = RestoresQuery(start, end);
  auto st = apiClient->Paginate(TasksPath, query, [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
    auto page = utils::json::Decode<TaskResponse>(body);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), body));
    for (const auto& task : page->Items) {
      auto r = RestoreFromTask(*apiClient, task);
      if (!r) return utils::Fail(r.error());
      restores.push_back(std::move(*r));
    }
    return page->Paging;
  });
  if (!st) return utils::Fail(utils::WrapErr(st.error()));
  return restores;
}

}  // namespace acronisV1::api::endpoints
