/*
 * Turns decoded AWS Backup jobs into flat items, and those items into the shared records, using
 * small helpers that pick names, statuses, sizes and expirations. convertToJobSessionItem drives
 * most of the helpers for a backup job; convertToRestoreItem is the shorter path for a restore
 * job. The functions keep no state, so a result depends only on the arguments. A missing optional
 * value is replaced by a fallback, while a malformed ARN or an expiration beyond 64 bits comes
 * back as an error.
 */
#include "imports/awsBackup/awsBackupV1/converters.h"

#include <fmt/format.h>

#include "utils/checked.h"

namespace awsBackupV1 {

utils::Result<Arn> ParseArn(const std::string& text) {
  if (!text.starts_with("arn:")) return utils::Failf("arn: invalid prefix");
  std::vector<std::string> sections;
  size_t start = 0;
  // Five colons are consumed, so sections[0] is "arn" and the rest is the resource, further colons
  // included: "arn:aws:rds:us-east-1:123456789012:db:orders" gives "db:orders". Sections may be
  // empty, as in "arn:aws:s3:::b", but "arn:aws:s3::" has only four colons and fails on the fifth
  // pass.
  for (int i = 0; i < 5; ++i) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) return utils::Failf("arn: not enough sections");
    sections.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return Arn{sections[1], sections[2], sections[3], sections[4], text.substr(start)};
}

std::string convertArnToResourceId(const std::string& arn) {
  size_t colon = arn.rfind(':');
  // This never fails, unlike ParseArn: text without a colon comes back whole. It also cuts deeper,
  // giving "orders" where ParseArn keeps "db:orders".
  return colon == std::string::npos ? arn : arn.substr(colon + 1);
}

std::string LookupKey(const std::string& resource) {
  size_t slash = resource.rfind('/');
  return slash == std::string::npos ? resource : resource.substr(slash + 1);
}

namespace {

// Absent and empty text count as the same, so callers move on to their fallback instead of showing
// a blank.
bool Has(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

std::string getDefaultResourceName(const api::BackupJob& job) {
  const std::string id = convertArnToResourceId(job.ResourceArn);
  if (Has(job.ResourceName)) return fmt::format("{} ({})", id, *job.ResourceName);
  return id;
}

// The result points into plans, so it is valid only while that vector lives unchanged.
const api::BackupPlanEntry* PlanOfJob(const api::BackupJob& job, const std::vector<api::BackupPlanEntry>& plans) {
  // An empty id names no plan (and would make an empty path segment).
  if (!job.CreatedBy || !Has(job.CreatedBy->BackupPlanId)) return nullptr;
  // The first entry wins when an id is listed twice.
  for (const auto& p : plans)
    if (p.BackupPlanId == *job.CreatedBy->BackupPlanId) return &p;
  return nullptr;
}

std::string getPolicyName(const api::BackupJob& job, const std::vector<api::BackupPlanEntry>& plans) {
  // A listed plan without a name gives an empty policy name; the later fallbacks apply only when
  // no plan is found.
  if (const auto* plan = PlanOfJob(job, plans)) return plan->BackupPlanName.value_or("");
  if (Has(job.ResourceName)) return *job.ResourceName;
  return convertArnToResourceId(job.ResourceArn);
}

bool isFinalJobState(const std::string& state) {
  // The unfinished states are listed, so an unknown or empty state counts as final.
  return state != "RUNNING" && state != "ABORTING" && state != "PENDING" && state != "CREATED";
}

bool isJobInProgress(const std::string& status) { return status == "RUNNING" || status == "PENDING"; }

// The status comes from MessageCategory, not from State, so a job in state FAILED can still have
// the status "SUCCESS".
std::string determineStatus(const api::BackupJob& job) { return Has(job.MessageCategory) ? *job.MessageCategory : "-"; }

std::string getJobSizeString(const std::optional<int64_t>& size) { return std::to_string(size.value_or(0)); }

int64_t DefaultExpiration(int64_t now, const utils::Zone& zone) { return utils::AddDate(now, 999, 0, 0, zone); }

utils::Result<int64_t> getExpirationAt(const api::BackupJob& job, const api::BackupPlan* plan,
                                       int64_t defaultExpiration) {
  // An empty rule id must stop here, or it would match a plan rule that has no id itself.
  if (!plan || !job.CreatedBy || job.CreatedBy->BackupRuleId.empty()) return defaultExpiration;
  for (const auto& rule : plan->Rules) {
    if (rule.RuleId != job.CreatedBy->BackupRuleId) continue;
    // The first rule with the id decides, even without a number of days; a later duplicate is not
    // consulted.
    if (!rule.Lifecycle || !rule.Lifecycle->DeleteAfterDays) return defaultExpiration;
    return utils::CheckedAddScaled(job.StartBy, *rule.Lifecycle->DeleteAfterDays, 86400, "expiration (StartBy + DeleteAfterDays)");
  }
  return defaultExpiration;
}

std::string createLogsJSON(const api::BackupJob& job, const std::string& status) {
  // State is tested besides status because a FAILED job may carry the category "SUCCESS" and its
  // message must still be logged.
  if ((job.State == "FAILED" || status != "SUCCESS") && Has(job.StatusMessage))
    return utils::LogsJson({{std::to_string(job.CompletionDate), "error", *job.StatusMessage}});
  return "[]";
}

std::string createAssetsJSON(const api::BackupJob& job) { return utils::AssetsJson({{getDefaultResourceName(job)}}); }

utils::Result<jobSessionItem> convertToJobSessionItem(const api::BackupJob& job,
                                                      const std::vector<api::BackupPlanEntry>& plans,
                                                      const api::BackupPlan* plan, int64_t defaultExpiration) {
  jobSessionItem s;
  s.PolicyName = getPolicyName(job, plans);
  s.Status = determineStatus(job);
  s.StartTime = job.StartBy;
  s.EndTime = job.CompletionDate;
  s.Size = getJobSizeString(job.BackupSizeInBytes);
  s.SessionId = job.BackupJobId;
  s.Level = utils::JobLevelFull;
  auto expiration = getExpirationAt(job, plan, defaultExpiration);
  if (!expiration) return utils::Fail(expiration.error());
  s.ExpirationAt = *expiration;
  s.Type = utils::JobTypeBackup;
  s.Assets = createAssetsJSON(job);
  // This reads s.Status, so the status has to be set before it.
  s.Logs = createLogsJSON(job, s.Status);
  return s;
}

// Only "COMPLETED" is renamed; other restore statuses, an empty one included, pass through
// unchanged.
std::string determineJobStatus(const std::string& status) { return status == "COMPLETED" ? "SUCCESS" : status; }

restoreItem convertToRestoreItem(const api::RestoreJob& job) {
  restoreItem r;
  r.Status = determineJobStatus(job.Status);
  r.StartTime = job.CreationDate;
  r.EndTime = job.CompletionDate;
  r.Size = getJobSizeString(job.BackupSizeInBytes);
  r.SessionId = job.RestoreJobId;
  return r;
}

utils::Result<std::vector<utils::Policy>> PreparePolicy::ProcessPolicies(const std::vector<policyItem>& items) {
  std::vector<utils::Policy> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.PolicyName, i.AssetName});
  return out;
}

utils::Result<std::vector<utils::JobSession>> PrepareJobSessionProcessor::ProcessJobSessions(
    const std::vector<jobSessionItem>& items) {
  std::vector<utils::JobSession> out;
  out.reserve(items.size());
  // Values are matched to the record by position, so neighbouring fields of one type could be
  // swapped without a compile error.
  for (const auto& i : items)
    out.push_back({i.PolicyName, i.Status, i.StartTime, i.EndTime, i.Size, i.SessionId, i.Level, i.ExpirationAt,
                   i.Type, i.Assets, i.Logs});
  return out;
}

utils::Result<std::vector<utils::RestoreEvidence>> PrepareRestoreProcessor::ProcessRestores(
    const std::vector<restoreItem>& items) {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(items.size());
  // The record starts with the session id, which restoreItem holds last, so the order here differs
  // from the item's.
  for (const auto& i : items) out.push_back({i.SessionId, i.StartTime, i.EndTime, i.Status, i.Size});
  return out;
}

}  // namespace awsBackupV1
