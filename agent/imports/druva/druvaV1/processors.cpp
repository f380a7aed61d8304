/*
 * Maps Druva records to the shared job, restore and policy records. Both Process methods that
 * carry a tool setting split their input by end time: an entry without one goes to the running-job
 * store with the processor's date window, the others pass through ToJobSession or
 * ToRestoreEvidence. A job's policy is looked up before its expiry, because the retention counts
 * come from that policy. The first error ends the batch and drops the records mapped so far, but
 * nothing here takes back rows already added to the store.
 */
#include "imports/druva/druvaV1/processors.h"

#include <algorithm>

#include "imports/druva/druvaV1/running.h"
#include "repositories/running_jobs.h"

namespace druvaV1 {

// Decides whether ToJobSession attaches logs, so a warning or a differently cased "successful"
// gets a log entry too.
bool isFailure(const std::string& status) { return status != "Successful"; }

std::string convertAssetToJson(const std::string& asset) { return utils::AssetsJson({{asset}}); }

// Each entry with the job's policy id overwrites type, name and retention, so they can come from
// an entry of another backupset. With backupsets 4, 5 and 6 listed under one id, a job of
// backupset 5 stops at the second entry, while one of backupset 77 ends with the third entry's
// values.
api::Policy getJobPolicy(const api::JobSession& job, const std::vector<api::Policy>& policies) {
  api::Policy found;
  // "Unknown" is also the loop's sign that no backupset has matched yet, so this text and the one
  // in the break test must stay the same.
  found.PolicyType = found.PolicyName = found.BackupsetName = "Unknown";
  for (const auto& p : policies) {
    if (p.PolicyId != job.PolicyId) continue;
    found.PolicyType = p.PolicyType;
    found.PolicyName = p.PolicyName;
    found.Retention = p.Retention;
    if (p.BackupsetId == job.BackupsetId) found.BackupsetName = p.BackupsetName;
    if (found.BackupsetName != "Unknown") break;
  }
  // Has to follow the loop, since the full name is built from the type, name and backupset name
  // settled there.
  found.PolicyFullName = api::handlers::ResolvePolicyName(found);
  return found;
}

namespace {

// Counts far beyond any real retention would run the calendar out of range; these bounds keep every candidate
// within some eight thousand years of its start, which leaves the earliest one unchanged for real policies.
int Bounded(int64_t count, int64_t limit) { return static_cast<int>(std::clamp<int64_t>(count, -limit, limit)); }

}  // namespace

// From 2024-05-01 the counts 7, 4, 12 and 1 give 8 May, 29 May and twice 1 May 2025, so 8 May is
// returned. A zero count yields the start itself and thereby beats every positive one; a negative
// count yields a time before the start.
utils::Result<int64_t> getRetentionTimestamp(const std::string& startText, const api::Policy& policy) {
  auto start = utils::ParseRFC3339(startText);
  if (!start) return utils::Fail(start.error());
  const auto& r = policy.Retention;
  // The week limit is divided by 7 before the multiplication, so the product is at most 2,999,997
  // days and fits an int.
  const int64_t candidates[] = {
      utils::AddDate(start->unix, 0, 0, Bounded(r.Daily, 3'000'000), start->zone),
      utils::AddDate(start->unix, 0, 0, 7 * Bounded(r.Weekly, 3'000'000 / 7), start->zone),
      utils::AddDate(start->unix, 0, Bounded(r.Monthly, 96'000), 0, start->zone),
      utils::AddDate(start->unix, Bounded(r.Yearly, 8'000), 0, 0, start->zone),
  };
  return *std::min_element(std::begin(candidates), std::end(candidates));
}

std::string convertLogsToJson(const api::JobSession& job, int64_t endTime) {
  std::string message = utils::CutLogText(job.ErrorMessage, LogCut);
  if (message.empty()) message = job.Status;
  return utils::LogsJson({{std::to_string(endTime), job.ErrorCode, message}});
}

utils::Result<utils::JobSession> ToJobSession(const api::JobSession& job, const std::vector<api::Policy>& policies,
                                              const api::ApiClient& client) {
  // A job without a start time counts as starting at its end, for the start stamp and for the
  // expiry alike.
  const std::string& startText = job.StartTime.empty() ? job.EndTime : job.StartTime;
  auto start = client.ConvertApiDateToTimestamp(startText, true);
  if (!start) return utils::Fail(start.error());
  auto end = client.ConvertApiDateToTimestamp(job.EndTime, true);
  if (!end) return utils::Fail(end.error());
  api::Policy policy = getJobPolicy(job, policies);
  // Takes the text and not the converted stamp, because the calendar steps need the zone written
  // in it.
  auto expiry = getRetentionTimestamp(startText, policy);
  if (!expiry) return utils::Fail(expiry.error());
  return utils::JobSession{
      .PolicyName = policy.PolicyFullName,
      .Status = job.Status,
      .StartTime = *start,
      .EndTime = *end,
      .Size = std::to_string(job.Size),
      .SessionId = std::to_string(job.JobId),
      .Level = utils::JobLevelIncremental,
      .ExpirationAt = *expiry,
      .Type = utils::JobTypeBackup,
      .Assets = convertAssetToJson(job.Asset),
      .Logs = isFailure(job.Status) ? convertLogsToJson(job, *end) : std::string(),
  };
}

utils::Result<utils::RestoreEvidence> ToRestoreEvidence(const api::Restore& restore, const api::ApiClient& client) {
  const std::string& startText = restore.StartTime.empty() ? restore.EndTime : restore.StartTime;
  auto start = client.ConvertApiDateToTimestamp(startText, true);
  if (!start) return utils::Fail(start.error());
  auto end = client.ConvertApiDateToTimestamp(restore.EndTime, true);
  if (!end) return utils::Fail(end.error());
  return utils::RestoreEvidence{.SessionId = std::to_string(restore.RestoreId), .StartTime = *start, .EndTime = *end,
                                .Status = restore.Status, .Size = std::to_string(restore.Size)};
}

utils::Result<std::vector<utils::JobSession>> JobSessionProcessor::Process(const std::vector<api::JobSession>& jobs) {
  std::vector<utils::JobSession> out;
  for (const auto& job : jobs) {
    if (job.EndTime.empty()) {
      RunningJobSession kept{job.JobId, job.Endpoint, fromDate, toDate};
      // A failed store call must end the run: the job would otherwise be neither in the result nor
      // in the store, and so be lost.
      if (auto st = repositories::AddRunningJob(tool.ConnectionId, repositories::RunningJobType::Backup, kept); !st)
        return utils::Fail(st.error());
      continue;
    }
    // Dereferences the handler and its client unchecked; both must be set once a finished job
    // arrives.
    auto s = ToJobSession(job, policies, *apiHandler->apiClient);
    if (!s) return utils::Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

utils::Result<std::vector<utils::RestoreEvidence>> RestoreProcessor::Process(const std::vector<api::Restore>& restores) {
  std::vector<utils::RestoreEvidence> out;
  for (const auto& r : restores) {
    if (r.EndTime.empty()) {
      RunningJobSession kept{r.RestoreId, r.Endpoint, fromDate, toDate};
      // The type keeps restore rows apart from backup rows, which have the same shape and hold
      // their id in the same field.
      if (auto st = repositories::AddRunningJob(tool.ConnectionId, repositories::RunningJobType::Restore, kept); !st)
        return utils::Fail(utils::WrapErr(st.error()));
      continue;
    }
    auto e = ToRestoreEvidence(r, *apiHandler->apiClient);
    if (!e) return utils::Fail(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// Entries are not merged: a policy that covers two assets gives two records with the same name.
std::vector<utils::Policy> PolicyProcessor::Process(const std::vector<api::Policy>& policies) const {
  std::vector<utils::Policy> out;
  out.reserve(policies.size());
  for (const auto& p : policies) out.push_back({p.PolicyName, p.AssetName});
  return out;
}

}  // namespace druvaV1
