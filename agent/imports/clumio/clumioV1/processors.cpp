/*
 * Turns the client's records into the shared policies, job sessions and restore evidence. Both
 * task processors split their input on EndTime: a task without one goes to the running-task table,
 * an ended one becomes an output record. For a backup, the asset id leads to a policy asset, its
 * policy id to a policy, and the matching operation of that policy to the retention that sets the
 * expiry. A task date that cannot be parsed or a failed statistics call fails the whole batch,
 * whereas trouble with task details costs a session just its logs.
 */
#include "imports/clumio/clumioV1/processors.h"

#include <cstdlib>

#include "utils/checked.h"
#include "utils/logcut.h"

namespace clumioV1 {

namespace {

// 2048 bytes or more: the first 2044 bytes and "...", cut at a byte (the JSON writer mends a split character).
constexpr utils::CutRule kMessageCut{.limit = utils::MAX_LOG_MESSAGE_LENGTH, .cutAtLimit = true,
                                     .keep = utils::MAX_LOG_MESSAGE_LENGTH - 4, .onCharBoundary = false};
// Beyond ten thousand years a retention is no date at all.
constexpr int64_t MaxRetentionDays = 3650000;

}  // namespace

std::vector<utils::Policy> PolicyProcessor::Process(const std::vector<PolicyAsset>& policyAssets) const {
  std::vector<utils::Policy> out;
  out.reserve(policyAssets.size());
  // Order and duplicates are kept: an asset listed under two policies gives two records.
  for (const auto& p : policyAssets) out.push_back({p.PolicyName, p.AssetName});
  return out;
}

utils::Result<int64_t> convertApiDateToTimestamp(const std::string& date) {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(t.error());
  // Unix seconds without the fraction: 10:00:05.5Z counts as 10:00:05Z.
  return t->unix;
}

utils::Result<std::string> incrementTime(const std::string& date, int64_t seconds) {
  return utils::RFC3339InUTC(date, seconds);
}

utils::Result<std::string> convertLogsToJson(const std::vector<TaskDetail>& details) {
  std::vector<utils::JobSessionLog> logs;
  // The cut to the last entries comes before the filter, so incomplete entries still use up
  // places: eleven details with two incomplete ones among the last ten leave eight logs.
  for (const auto& d : utils::KeepEntries(details, utils::MAX_LOGS, /*last=*/true)) {
    if (d.Message.empty() || d.Severity.empty() || d.Date.empty()) continue;
    auto at = convertApiDateToTimestamp(d.Date);
    // One unreadable date fails the whole text instead of skipping its entry; JobSessionProcessor
    // then stores empty logs.
    if (!at) return utils::Fail(at.error());
    logs.push_back({std::to_string(*at), d.Severity, utils::CutLogText(d.Message, kMessageCut)});
  }
  return utils::LogsJson(logs);
}

// Matches by substring, and the order of the checks decides for a type that holds several of the
// words: snapshot or seeding wins over log_backup. A type with none of them counts as incremental.
std::string getJobLevel(const std::string& type) {
  if (type.find("snapshot") != std::string::npos || type.find("seeding") != std::string::npos) return utils::JobLevelFull;
  if (type.find("log_backup") != std::string::npos) return utils::JobLevelTransactional;
  return utils::JobLevelIncremental;
}

// The first operation whose type contains the sought text wins, so the policy's own order matters:
// aws_ebs_volume takes an earlier aws_ebs_volume_backup before a later exact match. S3 assets of a
// protection group are sought under the group's backup operation instead of their own type.
PolicyOperation getPolicyOperation(const Task& task, const Policy* policy) {
  const std::string sought =
      task.AssetType.find("protection_group_s3") != std::string::npos ? "protection_group_backup" : task.AssetType;
  if (policy)
    for (const auto& op : policy->Operations)
      if (op.Type.find(sought) != std::string::npos) return op;
  // Without a policy or a match the retention is zero days, which puts the expiry at the task's
  // start.
  return {task.AssetType, "days", 0};
}

utils::Result<int64_t> getRetentionTimestamp(const Task& task, const PolicyOperation& op, const utils::Zone& zone) {
  // Without a start no retention is added; the creation time itself is the expiry.
  if (!task.StartTime) return convertApiDateToTimestamp(task.CreatedTime);
  auto start = convertApiDateToTimestamp(*task.StartTime);
  if (!start) return utils::Fail(start.error());
  const int64_t v = op.RetentionValue;
  const std::string what = "retention of task " + task.Id;
  // Hours are added as plain seconds, 5 hours being 18000. The larger units go through AddDate
  // with the run's zone, because months and years have no fixed length.
  if (op.RetentionUnit == "hours") return utils::CheckedAddScaled(*start, v, 3600, what);
  if (op.RetentionUnit == "days" || op.RetentionUnit == "weeks" || op.RetentionUnit == "months" ||
      op.RetentionUnit == "years") {
    // The most days one unit can span, so the limit in days holds for each unit: years may go up
    // to 3650000 / 366 = 9972. The check must stay ahead of the cast to int and the 7 * n below,
    // which a huge value would overflow.
    const int64_t scale = op.RetentionUnit == "weeks" ? 7 : op.RetentionUnit == "months" ? 31 : op.RetentionUnit == "years" ? 366 : 1;
    if (std::llabs(v) > MaxRetentionDays / scale) return utils::Failf("{} out of range: {} {}", what, v, op.RetentionUnit);
    const int n = static_cast<int>(v);
    if (op.RetentionUnit == "days") return utils::AddDate(*start, 0, 0, n, zone);
    if (op.RetentionUnit == "weeks") return utils::AddDate(*start, 0, 0, 7 * n, zone);
    if (op.RetentionUnit == "months") return utils::AddDate(*start, 0, n, 0, zone);
    return utils::AddDate(*start, n, 0, 0, zone);
  }
  // Any other unit, such as minutes or an empty text, adds nothing.
  return *start;
}

JobSessionProcessor::JobSessionProcessor(repositories::ToolSetting t, std::shared_ptr<ClientInterface> c,
                                         std::vector<PolicyAsset> pa, std::vector<Policy> ps)
    : tool(std::move(t)), client(std::move(c)), policyAssets(std::move(pa)), policies(std::move(ps)) {
  // Both maps point into this object's own vectors. The vectors must not change after
  // construction, and the maps of a copied processor would still point into the original.
  for (const auto& a : policyAssets) assetById.emplace(a.AssetId, &a);  // emplace keeps the first
  for (const auto& p : policies) policyById.emplace(p.Id, &p);
}

utils::Result<std::vector<utils::JobSession>> JobSessionProcessor::Process(const std::vector<Task>& tasks) {
  std::vector<utils::JobSession> out;
  const utils::Zone zone = client->GetConfig().Location;
  for (const auto& task : tasks) {
    // Tested before EndTime, so such a task is neither reported nor recorded as running.
    if (task.Level == "protection_group_backup") continue;
    if (!task.EndTime) {
      // The row is what lets a later run find this task again, so a failed insert ends the batch.
      if (auto st = repositories::AddClumioRunningTask({0, tool.ConnectionId, task.Id, "BACKUP"}); !st) return utils::Fail(st.error());
      continue;
    }
    auto found = assetById.find(task.AssetId);
    // An asset that no policy lists still yields a session, under the policy name Unknown.
    const PolicyAsset unknown{"", "Unknown", "", ""};
    const PolicyAsset& asset = found == assetById.end() ? unknown : *found->second;

    auto created = convertApiDateToTimestamp(task.CreatedTime);
    if (!created) return utils::Fail(utils::WrapErrWithDebug(created.error(), task.CreatedTime));
    auto ended = convertApiDateToTimestamp(*task.EndTime);
    if (!ended) return utils::Fail(utils::WrapErrWithDebug(ended.error(), *task.EndTime));

    uint64_t size = 0;
    if (task.StartTime) {
      // The statistics call needs a span, so it gets the start as received and the start plus one
      // second without the fraction: 10:00:05.5Z is paired with 10:00:06Z. A task without a start
      // has no span, and its size stays 0.
      auto upper = incrementTime(*task.StartTime, 1);
      if (!upper) return utils::Fail(utils::WrapErr(upper.error()));
      auto stats = client->GetTaskProtectionStatistics(task.AssetId, *task.StartTime, *upper);
      if (!stats) return utils::Fail(stats.error());
      size = stats->Size;
    }
    auto policy = policyById.find(asset.PolicyId);
    PolicyOperation op = getPolicyOperation(task, policy == policyById.end() ? nullptr : policy->second);

    std::string logs;
    // The comparison is exact, so completed_with_warnings fetches details as well.
    if (task.Status != "completed") {
      auto details = client->GetTaskDetails(task.Id);
      // A failed details call counts as no details; logs never end the conversion.
      auto text = convertLogsToJson(details ? *details : std::vector<TaskDetail>{});
      logs = text ? *text : "";
    }
    auto expiration = getRetentionTimestamp(task, op, zone);
    if (!expiration) return utils::Fail(expiration.error());

    utils::JobSession s;
    s.PolicyName = asset.PolicyName;
    s.Status = task.Status;
    // The session begins at the creation time, while the expiry above counts from the task's
    // StartTime; the two can differ by the time spent waiting.
    s.StartTime = *created;
    s.EndTime = *ended;
    s.Size = std::to_string(size);
    s.SessionId = task.Id;
    s.Level = getJobLevel(task.Level);
    s.ExpirationAt = *expiration;
    s.Type = utils::JobTypeBackup;
    s.Assets = utils::AssetsJson({{found == assetById.end() ? "" : found->second->AssetName}});
    s.Logs = std::move(logs);
    out.push_back(std::move(s));
  }
  return out;
}

// Splits on EndTime as the backups do, but filters no task type, so protection-group restores are
// reported too.
utils::Result<std::vector<utils::RestoreEvidence>> RestoreEvidenceProcessor::Process(const std::vector<Task>& tasks) {
  std::vector<utils::RestoreEvidence> out;
  for (const auto& task : tasks) {
    if (!task.EndTime) {
      if (auto st = repositories::AddClumioRunningTask({0, tool.ConnectionId, task.Id, "RESTORE"}); !st) return utils::Fail(st.error());
      continue;
    }
    auto created = convertApiDateToTimestamp(task.CreatedTime);
    if (!created) return utils::Fail(created.error());
    auto ended = convertApiDateToTimestamp(*task.EndTime);
    if (!ended) return utils::Fail(ended.error());
    // Restores are reported with a fixed size of "0"; no statistics are requested for them.
    out.push_back({task.Id, *created, *ended, task.Status, "0"});
  }
  return out;
}

}  // namespace clumioV1
