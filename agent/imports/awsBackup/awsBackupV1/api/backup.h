#pragma once
// The AWS Backup operations of a run and the reply fields they read. Listings are read to their end, following
// NextToken; a token that comes round again ends the listing with an error instead of looping.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imports/awsBackup/awsBackupV1/api/aws.h"
#include "utils/json.h"

namespace awsBackupV1::api {

struct BackupPlanEntry {
  std::string BackupPlanId;
  std::optional<std::string> BackupPlanName;
};

struct BackupSelectionEntry {
  std::string SelectionId;
};

struct BackupSelection {
  std::vector<std::string> Resources;
};

struct RuleLifecycle {
  std::optional<int64_t> DeleteAfterDays;
};

struct BackupRule {
  std::string RuleId;
  std::optional<RuleLifecycle> Lifecycle;
};

struct BackupPlan {
  std::vector<BackupRule> Rules;
};

struct RecoveryPointCreator {
  std::optional<std::string> BackupPlanId;
  std::string BackupRuleId;
};

struct BackupJob {
  std::string BackupJobId;
  std::optional<int64_t> BackupSizeInBytes;
  int64_t CompletionDate = 0;  // Unix seconds; 0 when absent
  std::optional<RecoveryPointCreator> CreatedBy;
  std::optional<std::string> MessageCategory;
  std::string ResourceArn;
  std::optional<std::string> ResourceName;
  int64_t StartBy = 0;
  std::string State;
  std::optional<std::string> StatusMessage;
};

struct RestoreJob {
  std::optional<int64_t> BackupSizeInBytes;
  int64_t CompletionDate = 0;
  int64_t CreationDate = 0;
  std::string RestoreJobId;
  std::string Status;
};

utils::Status FromJson(const utils::json::Node& j, BackupPlanEntry& r);
utils::Status FromJson(const utils::json::Node& j, BackupSelectionEntry& r);
utils::Status FromJson(const utils::json::Node& j, BackupSelection& r);
utils::Status FromJson(const utils::json::Node& j, RuleLifecycle& r);
utils::Status FromJson(const utils::json::Node& j, BackupRule& r);
utils::Status FromJson(const utils::json::Node& j, BackupPlan& r);
utils::Status FromJson(const utils::json::Node& j, RecoveryPointCreator& r);
utils::Status FromJson(const utils::json::Node& j, BackupJob& r);
utils::Status FromJson(const utils::json::Node& j, RestoreJob& r);

// A timestamp member: epoch seconds (fractions dropped) or an RFC 3339 text; missing or null leaves out as it is.
utils::Status ReadTime(const utils::json::Json& obj, std::string_view key, int64_t& out);
// The query form of a window bound: "2024-05-01T00:00:00Z".
std::string QueryTime(int64_t unixSeconds);

// The operations, made through the run's client.
utils::Result<std::vector<BackupPlanEntry>> ListBackupPlans(const AwsClient& aws);
utils::Result<std::vector<BackupSelectionEntry>> ListBackupSelections(const AwsClient& aws, const std::string& planId);
utils::Result<BackupSelection> GetBackupSelection(const AwsClient& aws, const std::string& planId,
                                                  const std::string& selectionId);
utils::Result<BackupPlan> GetBackupPlan(const AwsClient& aws, const std::string& planId);
utils::Result<std::vector<BackupJob>> ListBackupJobs(const AwsClient& aws, int64_t completeAfter, int64_t completeBefore);
utils::Result<std::vector<RestoreJob>> ListRestoreJobs(const AwsClient& aws, int64_t completeAfter,
                                                       int64_t completeBefore);

}  // namespace awsBackupV1::api
