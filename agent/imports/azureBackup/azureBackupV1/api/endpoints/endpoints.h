#pragma once
// Replies of Azure Resource Manager for Recovery Services vaults, the run's vault tree, and the pure converters
// from replies to policy, job-session and restore records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"
#include "utils/records.h"

namespace azureBackupV1::api::endpoints {

// --- replies -----------------------------------------------------------------------------------------------------

// One list reply: items under "value", the next page's address under "nextLink".
struct ListReply {
  std::vector<utils::json::Json> Value;
  std::optional<std::string> NextLink;
};
utils::Status FromJson(const utils::json::Node& j, ListReply& r);

struct NamedResponse {  // resource groups and vaults
  std::string Name;
};
utils::Status FromJson(const utils::json::Node& j, NamedResponse& r);

struct assetProperties {
  std::string FriendlyName;
  std::optional<std::string> ComputerName, PolicyId, PolicyName;
};
struct assetResponse {
  assetProperties Properties;
};
utils::Status FromJson(const utils::json::Node& j, assetProperties& r);
utils::Status FromJson(const utils::json::Node& j, assetResponse& r);

struct RetentionDuration {
  int64_t Count = 0;
  std::string DurationType;
};
struct Schedule {
  std::optional<RetentionDuration> RetentionDurationValue;
};
struct ScheduleSet {
  std::optional<Schedule> DailySchedule, WeeklySchedule, MonthlySchedule, YearlySchedule;
};
struct SchedulePolicy {
  std::optional<std::string> ScheduleRunFrequency;
};
struct SubProtectionPolicy {
  std::optional<SchedulePolicy> SchedulePolicyValue;
  std::optional<ScheduleSet> RetentionPolicy;
};
struct VaultRetentionPolicy {
  std::optional<ScheduleSet> VaultRetention;
};
struct policyProperties {
  std::optional<std::vector<SubProtectionPolicy>> SubProtectionPolicies;
  std::optional<SchedulePolicy> SchedulePolicyValue;
  std::optional<VaultRetentionPolicy> VaultRetentionPolicyValue;
  std::optional<ScheduleSet> RetentionPolicy;
};
struct policyResponse {
  std::string Name;
  policyProperties Properties;
};
utils::Status FromJson(const utils::json::Node& j, RetentionDuration& r);
utils::Status FromJson(const utils::json::Node& j, Schedule& r);
utils::Status FromJson(const utils::json::Node& j, ScheduleSet& r);
utils::Status FromJson(const utils::json::Node& j, SchedulePolicy& r);
utils::Status FromJson(const utils::json::Node& j, SubProtectionPolicy& r);
utils::Status FromJson(const utils::json::Node& j, VaultRetentionPolicy& r);
utils::Status FromJson(const utils::json::Node& j, policyProperties& r);
utils::Status FromJson(const utils::json::Node& j, policyResponse& r);

// One item of a job list, with the vault whose list held it.
struct jobSessionResponse {
  std::string SessionId;  // "name"
  std::string EntityFriendlyName, Status, StartTime, EndTime;
  std::string ResourceGroup{}, Vault{};
};
utils::Status FromJson(const utils::json::Node& j, jobSessionResponse& r);

struct PropertyBag {
  std::optional<std::string> BackupType, BackupSize, DataTransferredInKB, DataTransferredInMb, DataTransferredInGB,
      DataTransferredInTB;
};
struct jobSessionDetailError {
  std::optional<int64_t> ErrorCode;
  std::optional<std::string> ErrorString;
};
struct jobSessionDetailProperties {
  std::optional<std::vector<jobSessionDetailError>> ErrorDetails;
  std::string EntityFriendlyName, Status, StartTime, EndTime;
  std::optional<PropertyBag> PropertyBagValue;  // "extendedInfo" -> "propertyBag"
};
struct RetentionInfo {
  std::string DurationType;
  int64_t Count = 0;
  bool operator==(const RetentionInfo&) const = default;
};
struct jobSessionDetailResponse {
  std::string SessionId;  // "name"
  jobSessionDetailProperties Properties;
  // Filled by the run from the vault tree.
  std::optional<std::string> PolicyName;
  std::optional<RetentionInfo> Retention;
  utils::json::Json Raw;  // the reply as read (debug data of conversion errors)
};
utils::Status FromJson(const utils::json::Node& j, PropertyBag& r);
utils::Status FromJson(const utils::json::Node& j, jobSessionDetailError& r);
utils::Status FromJson(const utils::json::Node& j, jobSessionDetailProperties& r);
utils::Status FromJson(const utils::json::Node& j, jobSessionDetailResponse& r);
utils::json::OrderedJson PropertyBagJson(const PropertyBag& b);

// --- the vault tree and policies ---------------------------------------------------------------------------------

struct policyItem {
  std::string PolicyName, AssetName;
};

// resource group -> vault -> asset -> policy name -> the policy (an empty record until the vault's policy list
// names it).
using PolicyMap = std::map<std::string, policyResponse>;
using AssetMap = std::map<std::string, PolicyMap>;
using VaultMap = std::map<std::string, AssetMap>;
using VaultTree = std::map<std::string, VaultMap>;
// Policy name -> names of the assets that use it, over the whole subscription.
using PolicyAssets = std::map<std::string, std::vector<std::string>>;

// "computerName" when "friendlyName" has the form of a path (and a computer name is given), else "friendlyName".
std::string getAssetName(const assetProperties& p);
// "policyName" when given, else what follows the last '/' of "policyId".
std::string getPolicyName(const assetProperties& p);
// Files one protected item of a vault in the tree.
void processAsset(VaultTree& tree, const assetResponse& item, const std::string& group, const std::string& vault);
// Files one policy of a vault: the full record under each asset of that vault naming it, the asset in the list.
void updatePolicyAssets(VaultTree& tree, PolicyAssets& policies, const policyResponse& policy,
                        const std::string& group, const std::string& vault);
std::vector<policyItem> convertToPolicyItems(const PolicyAssets& policies);

// Completes a detail with the first policy of its asset in the detail's vault; false when there is none.
bool enrichJobDetailWithPolicy(const VaultTree& tree, const std::string& group, const std::string& vault,
                               jobSessionDetailResponse& detail);
// Any vault holding an asset of this name with at least one policy entry.
bool assetKnownAnywhere(const VaultTree& tree, const std::string& assetName);

// --- job sessions and restores -----------------------------------------------------------------------------------

inline constexpr int64_t MissingVmErrorCode = 808124;
inline constexpr const char* MissingVmHelpPage = "https://learn.microsoft.com/en-us/azure/backup/backup-azure-vms-troubleshoot";

struct jobSessionItem {
  std::string PolicyName, Status;
  int64_t StartTime = 0, EndTime = 0;
  std::string Size, SessionId, Level;
  int64_t ExpirationAt = 0;
  std::string Type, Assets, Logs;
};
struct restoreItem {
  std::string Status;
  int64_t StartTime = 0, EndTime = 0;
  std::string Size, SessionId;
};

std::optional<RetentionInfo> getRetentionInfo(const policyResponse& policy);
int64_t getRetentionMultiplier(const std::string& durationType);
utils::Result<std::string> calculateSize(const std::optional<PropertyBag>& bag);
std::string determineJobLevel(const std::optional<PropertyBag>& bag);
std::string processLogs(const jobSessionDetailResponse& detail, int64_t endTime);

// The record of a job whose detail Azure no longer holds: failed, full, "0 B", one error of code 808124.
jobSessionDetailResponse createFailedJobSession(const jobSessionResponse& job);

// Skips "InProgress" (nullopt), fills an empty end time with the start time, converts.
utils::Result<std::optional<jobSessionItem>> processJobSession(const jobSessionDetailResponse& detail);
utils::Result<std::optional<restoreItem>> processRestore(const jobSessionDetailResponse& detail);

std::vector<utils::Policy> ProcessPolicies(const std::vector<policyItem>& items);
std::vector<utils::JobSession> ProcessJobSessions(const std::vector<jobSessionItem>& items);
std::vector<utils::RestoreEvidence> ProcessRestores(const std::vector<restoreItem>& items);

}  // namespace azureBackupV1::api::endpoints
