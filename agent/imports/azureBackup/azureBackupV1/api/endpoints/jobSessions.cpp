#include <fmt/format.h>

#include "imports/azureBackup/azureBackupV1/api/endpoints/endpoints.h"
#include "utils/checked.h"
#include "utils/codes.h"
#include "utils/convert.h"

namespace azureBackupV1::api::endpoints {

namespace {

constexpr const char* kTimeLayout = "%Y-%m-%dT%H:%M:%SZ";

std::optional<RetentionInfo> fromSchedule(const std::optional<ScheduleSet>& set, const std::string& frequency) {
  if (!set) return std::nullopt;
  const std::optional<Schedule>* chosen = &set->DailySchedule;
  if (frequency == "Weekly") chosen = &set->WeeklySchedule;
  else if (frequency == "Monthly") chosen = &set->MonthlySchedule;
  else if (frequency == "Yearly") chosen = &set->YearlySchedule;
  // A frequency whose schedule the policy does not hold gives no retention.
  if (!*chosen || !(*chosen)->RetentionDurationValue) return std::nullopt;
  const auto& d = *(*chosen)->RetentionDurationValue;
  return RetentionInfo{d.DurationType, d.Count};
}

std::string frequencyOf(const std::optional<SchedulePolicy>& p) {
  return p ? p->ScheduleRunFrequency.value_or("") : "";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "<digits>[.<digits>][blanks]<unit>" split into number and unit; nullopt for any other form.
std::optional<std::pair<std::string, std::string>> splitSize(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == 0) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    size_t frac = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == frac) return std::nullopt;
  }
  std::string number = s.substr(0, i);
  while (i < s.size() && isBlank(s[i])) ++i;
  std::string unit = s.substr(i);
  for (const char* u : {"B", "KB", "MB", "GB", "TB"})
    if (unit == u) return std::make_pair(number, unit);
  return std::nullopt;
}

utils::Result<std::pair<int64_t, int64_t>> sessionTimes(const jobSessionDetailResponse& d) {
  auto debug = [&] { return utils::json::OrderedJson::parse(d.Raw.dump()); };
  auto start = utils::ConvertDateStringToSeconds(d.Properties.StartTime, kTimeLayout);
  if (!start) return utils::Fail(utils::WrapErrWithDebug(start.error(), debug()));
  auto end = utils::ConvertDateStringToSeconds(d.Properties.EndTime, kTimeLayout);
  if (!end) return utils::Fail(utils::WrapErrWithDebug(end.error(), debug()));
  return std::make_pair(*start, *end);
}

// Skips jobs still running and gives finished ones without an end time their start time.
std::optional<jobSessionDetailResponse> finished(const jobSessionDetailResponse& d) {
  if (d.Properties.Status == "InProgress") return std::nullopt;
  jobSessionDetailResponse out = d;
  if (out.Properties.EndTime.empty()) out.Properties.EndTime = out.Properties.StartTime;
  return out;
}

}  // namespace

std::optional<RetentionInfo> getRetentionInfo(const policyResponse& policy) {
  const auto& p = policy.Properties;
  if (p.SubProtectionPolicies && !p.SubProtectionPolicies->empty()) {
    const auto& first = p.SubProtectionPolicies->front();
    return fromSchedule(first.RetentionPolicy, frequencyOf(first.SchedulePolicyValue));
  }
  if (p.SchedulePolicyValue) {
    const std::string frequency = frequencyOf(p.SchedulePolicyValue);
    if (p.VaultRetentionPolicyValue) return fromSchedule(p.VaultRetentionPolicyValue->VaultRetention, frequency);
    if (p.RetentionPolicy) return fromSchedule(p.RetentionPolicy, frequency);
  }
  return std::nullopt;
}

int64_t getRetentionMultiplier(const std::string& durationType) {
  if (durationType == "Weeks") return 604800;
  if (durationType == "Months") return 2592000;
  if (durationType == "Years") return 31536000;
  return 86400;
}

utils::Result<std::string> calculateSize(const std::optional<PropertyBag>& bag) {
  if (!bag) return std::string("0");
  if (bag->BackupSize) {
    auto parts = splitSize(*bag->BackupSize);
    if (!parts) {
      auto debug = PropertyBagJson(*bag);
      return utils::Fail(
          utils::WrapErrWithDebug(utils::Error(fmt::format("Inválid format for size: {}", *bag->BackupSize)), debug));
    }
    return utils::ConvertSize(parts->first, parts->second, "B");
  }
  const std::pair<const std::optional<std::string>*, const char*> transferred[] = {
      {&bag->DataTransferredInKB, "KB"},
      {&bag->DataTransferredInMb, "MB"},
      {&bag->DataTransferredInGB, "GB"},
      {&bag->DataTransferredInTB, "TB"},
  };
  for (const auto& [value, unit] : transferred)
    if (*value) return utils::ConvertSize(**value, unit, "B");
  return std::string("0");
}

std::string determineJobLevel(const std::optional<PropertyBag>& bag) {
  static constexpr utils::CodeWord<std::string_view> kLevels[] = {
      {"Full", utils::JobLevelFull},
      {"Full backup", utils::JobLevelFull},
      {"Incremental", utils::JobLevelIncremental},
      {"Incremental backup", utils::JobLevelIncremental},
      {"Differential", utils::JobLevelDifferential},
      {"Differential backup", utils::JobLevelDifferential},
      {"Transaction log backup", utils::JobLevelTransactional},
  };
  if (!bag || !bag->BackupType) return utils::JobLevelFull;
  auto w = utils::FindCode(std::span<const utils::CodeWord<std::string_view>>(kLevels), *bag->BackupType);
  return std::string(w.value_or(utils::JobLevelFull));
}

std::string processLogs(const jobSessionDetailResponse& d, int64_t endTime) {
  const auto& p = d.Properties;
  if (p.Status == "Completed" || p.Status == "InProgress" || !p.ErrorDetails) return "[]";
  if (p.ErrorDetails->empty()) return "null";
  std::vector<utils::JobSessionLog> logs;
  for (const auto& e : *p.ErrorDetails)
    logs.push_back({std::to_string(endTime), e.ErrorCode ? std::to_string(*e.ErrorCode) : "",
                    e.ErrorString.value_or("")});
  return utils::LogsJson(logs);
}

jobSessionDetailResponse createFailedJobSession(const jobSessionResponse& job) {
  const std::string message =
      std::string("Could not perform the operation as VM no longer exists. Stop protecting virtual machine "
                  "without deleting backup data. More details at ") +
      MissingVmHelpPage;
  utils::json::Json raw = {
      {"name", job.SessionId},
      {"properties",
       {{"entityFriendlyName", job.EntityFriendlyName},
        {"status", "Failed"},
        {"startTime", job.StartTime},
        {"endTime", job.EndTime},
        {"errorDetails", utils::json::Json::array({{{"errorCode", MissingVmErrorCode}, {"errorString", message}}})},
        {"extendedInfo", {{"propertyBag", {{"Backup Type", "Full"}, {"Backup Size", "0 B"}}}}}}},
  };
  jobSessionDetailResponse d;
  (void)FromJson(raw, d);  // built here in the decoder's own shape
  return d;
}

utils::Result<std::optional<jobSessionItem>> processJobSession(const jobSessionDetailResponse& in) {
  auto d = finished(in);
  if (!d) return std::optional<jobSessionItem>{};
  auto times = sessionTimes(*d);
  if (!times) return utils::Fail(times.error());
  auto [start, end] = *times;

  int64_t expiration = 0;
  if (d->Retention) {
    auto at = utils::CheckedAddScaled(start, d->Retention->Count, getRetentionMultiplier(d->Retention->DurationType),
                                      "retention of job " + d->SessionId);
    if (!at) return utils::Fail(utils::WrapErr(at.error()));
    expiration = *at;
  }
  const auto& p = d->Properties;
  std::string policyName = d->PolicyName && !d->PolicyName->empty() ? *d->PolicyName : p.EntityFriendlyName;
  auto size = calculateSize(p.PropertyBagValue);
  if (!size) return utils::Fail(size.error());
  return std::optional<jobSessionItem>(jobSessionItem{
      .PolicyName = policyName,
      .Status = p.Status,
      .StartTime = start,
      .EndTime = end,
      .Size = *size,
      .SessionId = d->SessionId,
      .Level = determineJobLevel(p.PropertyBagValue),
      .ExpirationAt = expiration,
      .Type = utils::JobTypeBackup,
      .Assets = utils::AssetsJson({{p.EntityFriendlyName}}),
      .Logs = processLogs(*d, end),
  });
}

utils::Result<std::optional<restoreItem>> processRestore(const jobSessionDetailResponse& in) {
  auto d = finished(in);
  if (!d) return std::optional<restoreItem>{};
  auto times = sessionTimes(*d);
  if (!times) return utils::Fail(times.error());
  auto size = calculateSize(d->Properties.PropertyBagValue);
  if (!size) return utils::Fail(size.error());
  return std::optional<restoreItem>(restoreItem{
      .Status = d->Properties.Status,
      .StartTime = times->first,
      .EndTime = times->second,
      .Size = *size,
      .SessionId = d->SessionId,
  });
}

std::vector<utils::JobSession> ProcessJobSessions(const std::vector<jobSessionItem>& items) {
  std::vector<utils::JobSession> out;
  out.reserve(items.size());
  for (const auto& i : items)
    out.push_back({i.PolicyName, i.Status, i.StartTime, i.EndTime, i.Size, i.SessionId, i.Level, i.ExpirationAt,
                   i.Type, i.Assets, i.Logs});
  return out;
}

std::vector<utils::RestoreEvidence> ProcessRestores(const std::vector<restoreItem>& items) {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.SessionId, i.StartTime, i.EndTime, i.Status, i.Size});
  return out;
}

}  // namespace azureBackupV1::api::endpoints
