#pragma once
// Pure conversions from AWS Backup replies to the importer's items, and the ARN rules of resource names. The
// run's current time and zone are passed in.
#include <cstdint>
#include <string>
#include <vector>

#include "imports/awsBackup/awsBackupV1/api/backup.h"
#include "utils/error.h"
#include "utils/records.h"
#include "utils/times.h"

namespace awsBackupV1 {

struct policyItem {
  std::string PolicyName;
  std::string AssetName;
};

struct jobSessionItem {
  std::string PolicyName;
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
  std::string Level;
  int64_t ExpirationAt = 0;
  std::string Type;
  std::string Assets;
  std::string Logs;
};

struct restoreItem {
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
};

// The published ARN layout: "arn:partition:service:region:account:resource", the resource keeping any further
// colons.
struct Arn {
  std::string Partition, Service, Region, AccountID, Resource;
};
// Errors "arn: invalid prefix" and "arn: not enough sections".
utils::Result<Arn> ParseArn(const std::string& text);

// The text after the last ':' of the whole ARN.
std::string convertArnToResourceId(const std::string& arn);
// The resource section after its last '/' (the whole section when it has none).
std::string LookupKey(const std::string& resource);

// The job's asset name: the ARN's last part, with " (ResourceName)" when the job has one.
std::string getDefaultResourceName(const api::BackupJob& job);
// The listed plan the job was made by, or nullptr.
const api::BackupPlanEntry* PlanOfJob(const api::BackupJob& job, const std::vector<api::BackupPlanEntry>& plans);
// The listed plan's name, else the job's ResourceName, else the ARN's last part.
std::string getPolicyName(const api::BackupJob& job, const std::vector<api::BackupPlanEntry>& plans);

// Jobs still under way are not reported yet.
bool isFinalJobState(const std::string& state);
bool isJobInProgress(const std::string& status);

std::string determineStatus(const api::BackupJob& job);
std::string getJobSizeString(const std::optional<int64_t>& size);
// Now plus 999 years on the wall clock of zone (29 February runs into 1 March).
int64_t DefaultExpiration(int64_t now, const utils::Zone& zone);
// StartBy plus the days of the job's rule in plan (nullptr: the plan was not read), else the default; a sum
// beyond 64 bits is an error.
utils::Result<int64_t> getExpirationAt(const api::BackupJob& job, const api::BackupPlan* plan,
                                       int64_t defaultExpiration);
// "[]", or one entry for a failed or not successful job that carries a message.
std::string createLogsJSON(const api::BackupJob& job, const std::string& status);
std::string createAssetsJSON(const api::BackupJob& job);

utils::Result<jobSessionItem> convertToJobSessionItem(const api::BackupJob& job,
                                                      const std::vector<api::BackupPlanEntry>& plans,
                                                      const api::BackupPlan* plan, int64_t defaultExpiration);
std::string determineJobStatus(const std::string& status);
restoreItem convertToRestoreItem(const api::RestoreJob& job);

// Processors: items into the shared records, field by field, in order. They never fail.
class PolicyProcessor {
 public:
  virtual ~PolicyProcessor() = default;
  virtual utils::Result<std::vector<utils::Policy>> ProcessPolicies(const std::vector<policyItem>& items) = 0;
};
class JobSessionProcessor {
 public:
  virtual ~JobSessionProcessor() = default;
  virtual utils::Result<std::vector<utils::JobSession>> ProcessJobSessions(const std::vector<jobSessionItem>& items) = 0;
};
class RestoreProcessor {
 public:
  virtual ~RestoreProcessor() = default;
  virtual utils::Result<std::vector<utils::RestoreEvidence>> ProcessRestores(const std::vector<restoreItem>& items) = 0;
};

struct PreparePolicy : PolicyProcessor {
  utils::Result<std::vector<utils::Policy>> ProcessPolicies(const std::vector<policyItem>& items) override;
};
struct PrepareJobSessionProcessor : JobSessionProcessor {
  utils::Result<std::vector<utils::JobSession>> ProcessJobSessions(const std::vector<jobSessionItem>& items) override;
};
struct PrepareRestoreProcessor : RestoreProcessor {
  utils::Result<std::vector<utils::RestoreEvidence>> ProcessRestores(const std::vector<restoreItem>& items) override;
};

}  // namespace awsBackupV1
