#include "imports/azureBackup/azureBackupV1/api/endpoints/endpoints.h"

namespace azureBackupV1::api::endpoints {

using utils::json::All;
using utils::json::Json;
using utils::json::Node;
using utils::json::Read;
using utils::json::ReadOptional;

utils::Status FromJson(const Node& j, ListReply& r) {
  return All({Read(j, "value", r.Value), ReadOptional(j, "nextLink", r.NextLink)});
}

utils::Status FromJson(const Node& j, NamedResponse& r) { return Read(j, "name", r.Name); }

utils::Status FromJson(const Node& j, assetProperties& r) {
  return All({Read(j, "friendlyName", r.FriendlyName), ReadOptional(j, "computerName", r.ComputerName),
              ReadOptional(j, "policyId", r.PolicyId), ReadOptional(j, "policyName", r.PolicyName)});
}

utils::Status FromJson(const Node& j, assetResponse& r) { return Read(j, "properties", r.Properties); }

utils::Status FromJson(const Node& j, RetentionDuration& r) {
  return All({Read(j, "count", r.Count), Read(j, "durationType", r.DurationType)});
}

utils::Status FromJson(const Node& j, Schedule& r) {
  return ReadOptional(j, "retentionDuration", r.RetentionDurationValue);
}

utils::Status FromJson(const Node& j, ScheduleSet& r) {
  return All({ReadOptional(j, "dailySchedule", r.DailySchedule), ReadOptional(j, "weeklySchedule", r.WeeklySchedule),
              ReadOptional(j, "monthlySchedule", r.MonthlySchedule),
              ReadOptional(j, "yearlySchedule", r.YearlySchedule)});
}

utils::Status FromJson(const Node& j, SchedulePolicy& r) {
  return ReadOptional(j, "scheduleRunFrequency", r.ScheduleRunFrequency);
}

utils::Status FromJson(const Node& j, SubProtectionPolicy& r) {
  return All({ReadOptional(j, "schedulePolicy", r.SchedulePolicyValue),
              ReadOptional(j, "retentionPolicy", r.RetentionPolicy)});
}

utils::Status FromJson(const Node& j, VaultRetentionPolicy& r) {
  return ReadOptional(j, "vaultRetention", r.VaultRetention);
}

utils::Status FromJson(const Node& j, policyProperties& r) {
  return All({ReadOptional(j, "subProtectionPolicy", r.SubProtectionPolicies),
              ReadOptional(j, "schedulePolicy", r.SchedulePolicyValue),
              ReadOptional(j, "vaultRetentionPolicy", r.VaultRetentionPolicyValue),
              ReadOptional(j, "retentionPolicy", r.RetentionPolicy)});
}

utils::Status FromJson(const Node& j, policyResponse& r) {
  return All({Read(j, "name", r.Name), Read(j, "properties", r.Properties)});
}

utils::Status FromJson(const Node& j, jobSessionResponse& r) {
  Json props = Json::object();
  if (auto st = Read(j, "properties", props); !st) return st;
  if (!props.is_object()) return utils::Fail(utils::json::TypeError(props, "object", "properties"));
  return All({Read(j, "name", r.SessionId), Read(props, "entityFriendlyName", r.EntityFriendlyName),
              Read(props, "status", r.Status), Read(props, "startTime", r.StartTime),
              Read(props, "endTime", r.EndTime)});
}

utils::Status FromJson(const Node& j, PropertyBag& r) {
  return All({ReadOptional(j, "Backup Type", r.BackupType), ReadOptional(j, "Backup Size", r.BackupSize),
              ReadOptional(j, "Data Transferred (in KB)", r.DataTransferredInKB),
              ReadOptional(j, "Data Transferred (in MB)", r.DataTransferredInMb),
              ReadOptional(j, "Data Transferred (in GB)", r.DataTransferredInGB),
              ReadOptional(j, "Data Transferred (in TB)", r.DataTransferredInTB)});
}

utils::Status FromJson(const Node& j, jobSessionDetailError& r) {
  return All({ReadOptional(j, "errorCode", r.ErrorCode), ReadOptional(j, "errorString", r.ErrorString)});
}

utils::Status FromJson(const Node& j, jobSessionDetailProperties& r) {
  Json extended = Json::object();
  auto st = All({ReadOptional(j, "errorDetails", r.ErrorDetails), Read(j, "entityFriendlyName", r.EntityFriendlyName),
                 Read(j, "status", r.Status), Read(j, "startTime", r.StartTime), Read(j, "endTime", r.EndTime),
                 Read(j, "extendedInfo", extended)});
  if (!st) return st;
  if (!extended.is_object()) return utils::Fail(utils::json::TypeError(extended, "object", "extendedInfo"));
  return ReadOptional(extended, "propertyBag", r.PropertyBagValue);
}

utils::Status FromJson(const Node& j, jobSessionDetailResponse& r) {
  r.Raw = j.ToJson();
  return All({Read(j, "name", r.SessionId), Read(j, "properties", r.Properties)});
}

utils::json::OrderedJson PropertyBagJson(const PropertyBag& b) {
  utils::json::OrderedJson j = utils::json::OrderedJson::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("Backup Type", b.BackupType);
  put("Backup Size", b.BackupSize);
  put("Data Transferred (in KB)", b.DataTransferredInKB);
  put("Data Transferred (in MB)", b.DataTransferredInMb);
  put("Data Transferred (in GB)", b.DataTransferredInGB);
  put("Data Transferred (in TB)", b.DataTransferredInTB);
  return j;
}

}  // namespace azureBackupV1::api::endpoints
