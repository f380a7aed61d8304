/*
 * Turns the NetBackup job list into restore evidences. GetRestores fetches the list once, splits
 * it into parents and children, and runs one task per parent with a policy name. Each task sizes
 * the job's family, merges the stored children and fetches the detail; the records gathered then
 * go through ConvertRestores. A failure at any of these steps ends the whole call, so a partial
 * list is never returned.
 */
#include "imports/netBackup/netBackupV104/restores.h"

#include "utils/convert.h"
#include "utils/pool.h"

namespace netBackupV104 {

jobSessionResponse createRestoreJobSessionResponse(uint64_t kilobytes, const jobSessionDetail& d) {
  jobSessionResponse r;
  r.Status = d.Status;
  r.StartTime = d.StartTime;
  r.EndTime = d.EndTime;
  r.Size = kilobytes;
  r.SessionId = d.SessionId;
  return r;
}

// Sizes arrive in kilobytes and leave in bytes. The first time or size that does not convert
// discards what was built so far; no input gives an empty list.
utils::Result<std::vector<utils::RestoreEvidence>> ConvertRestores(const std::vector<jobSessionResponse>& restores) {
  std::vector<utils::RestoreEvidence> out;
  for (const auto& r : restores) {
    auto start = ParseApiTime(r.StartTime);
    if (!start) return utils::Fail(start.error());
    auto end = ParseApiTime(r.EndTime);
    if (!end) return utils::Fail(end.error());
    auto size = utils::ConvertSize(std::to_string(r.Size), "KB", "B");
    if (!size) return utils::Fail(size.error());
    out.push_back({.SessionId = std::to_string(r.SessionId), .StartTime = *start, .EndTime = *end,
                   .Status = std::to_string(r.Status), .Size = *size});
  }
  return out;
}

utils::Result<std::vector<utils::RestoreEvidence>> GetRestores(NetBackupClient& client, const std::string& windowStart,
                                                               RunState& run) {
  auto list = fetchJobList(client, windowStart, RestoreTypeClause);
  if (!list) return utils::Fail(utils::WrapErr(list.error()));
  const auto parents = filterParentJobs(*list);
  run.RestoreChildren = collectChildrenJobs(*list);

  auto handler =
      repositories::GetRunningJobs<jobSessionListData>(run.connectionId, repositories::RunningJobType::Restore);
  if (!handler) return utils::Fail(utils::WrapErr(handler.error()));

  // Built from the full list, not from parents alone, and shared read-only by all tasks.
  const FamilyIndex index(*list);
  std::vector<jobSessionResponse> restores;
  {
    StoredChildren stored(*handler);
    utils::WorkerGroup<jobSessionResponse> group(Workers, utils::KeepFailure::Last);
    for (const auto& parent : parents) {
      // A parent skipped here gives no evidence, and its stored children are not merged either.
      if (policyNameIsNull(parent.Attributes.PolicyName)) continue;
      // The task owns a copy of its parent but refers to index, stored, client and run, which must
      // therefore live until Wait returns.
      group.Run([&, parent](auto& sink) -> utils::Status {
        auto family = getSize(index, parent.Attributes.JobId, parent.Attributes.Size);
        if (!family) return utils::Fail(utils::WrapErr(family.error()));
        // Stays ahead of sink.Add, which reads family->kilobytes after the merge.
        if (auto st = stored.Merge(*family, parent.Attributes.JobId, false, run); !st) return st;
        auto detail = fetchJobDetail(client, parent.Id);
        if (!detail) return utils::Fail(detail.error().isLocation() ? detail.error() : utils::WrapErr(detail.error()));
        sink.Add(createRestoreJobSessionResponse(family->kilobytes, detail->Attributes));
        return utils::Ok();
      });
    }
    // Wait comes before Close because running tasks still use the handler through stored. The
    // result is checked only after Close, so a failed run closes the handler too.
    auto done = group.Wait();
    (void)handler->Close();
    if (!done) return utils::Fail(done.error());
    restores = std::move(*done);
  }
  return ConvertRestores(restores);
}

}  // namespace netBackupV104
