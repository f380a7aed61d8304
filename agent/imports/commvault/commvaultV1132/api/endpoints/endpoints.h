#pragma once
// The product requests of a run and the records they read. Every request goes through the run's ApiClient; the
// converters below the class are pure functions of the replies (AddLog aside) and hold the mapping rules.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/commvault/commvaultV1132/api/client.h"
#include "utils/json.h"
#include "utils/records.h"

namespace commvaultV1132::api::endpoints {

using utils::json::Json;
using utils::json::Node;

// Job listing categories and paging.
inline constexpr int JobCategoryAll = 0;
inline constexpr int JobCategoryRunning = 1;
inline constexpr int JobCategoryFinished = 2;
inline constexpr int64_t PageLimit = 50;

// The product's job type codes (not the shared type words).
inline constexpr int JobTypeBackup = 4;
inline constexpr int JobTypeSynthFullBackup = 14;
inline constexpr int JobTypeSnapToTape = 60;
inline constexpr int JobTypeBackupCopyWorkflow = 61;
inline constexpr int JobTypeAuxCopy = 13;
inline constexpr int JobTypeAuxCopyScalable = 104;
inline constexpr int JobTypeReplication = 105;
inline constexpr int JobTypeArchive = 98;
inline constexpr int JobTypeVM = 144;
inline constexpr int JobTypeVMSyntheticFull = 147;
inline constexpr int JobTypeRestore = 5;

inline constexpr int JobLevelIdCopy = 0;
inline constexpr int JobLevelIdFull = 1;
inline constexpr int JobLevelIdSynthFull = 64;
inline constexpr int JobLevelIdIncremental = 2;
inline constexpr int JobLevelIdDifferential = 4;

inline constexpr int64_t BigDataAppsApplicationId = 64;

// Schedule policies.
inline constexpr int DataProtectionPolicyType = 0;
inline constexpr int AuxiliaryCopyPolicyType = 1;
inline constexpr int BackupCopyPolicyType = 3;
inline constexpr int VirtualServerApplicationId = 106;
inline constexpr int VmContentVMNameType = 9;

// How many requests of a run are sent at once.
inline constexpr size_t MaxWorkers = 15;

// ---- jobs listing -------------------------------------------------------------------------------------------

struct StoragePolicy {
  std::string StoragePolicyName;
  int64_t StoragePolicyId = 0;
};

struct JobSubclient {
  int64_t ClientId = 0;
  std::string ClientName;
  int64_t InstanceId = 0;
  std::string InstanceName;
  int64_t SubclientId = 0;
  std::string SubclientName;
  int64_t ApplicationId = 0;
  std::string AppName;
  std::string CommCellName;
};

struct JobSummary {
  int64_t JobId = 0;
  int64_t VsaParentJobID = 0;
  int64_t SizeOfApplication = 0;
  int OpType = 0;
  std::string BackupSetName;
  std::string Status;
  std::string JobType;
  int BackupLevel = 0;
  std::string BackupLevelName;
  int64_t JobStartTime = 0;
  int64_t JobEndTime = 0;
  std::string AppTypeName;
  std::string DestClientName;
  std::string SubclientName;
  std::string PendingReason;
  std::string PendingReasonErrorCode;
  int64_t RetainUntil = 0;
  JobSubclient Subclient;
  endpoints::StoragePolicy StoragePolicy;
};

struct Job {
  endpoints::JobSummary JobSummary;  // no key of its own: found by name, letter case ignored
};

struct JobsResponse {
  int64_t TotalRecordsWithoutPaging = 0;
  std::vector<Job> Jobs;
};

// ---- job details and events ---------------------------------------------------------------------------------

struct VmStatus {
  std::string VmName;
};

struct ClientStatusInfo {
  std::optional<std::vector<endpoints::VmStatus>> VmStatus;
};

struct Plan {
  int64_t PlanId = 0;
  std::optional<std::string> PlanName;  // absent and empty differ
};

struct TaskData {
  int64_t TaskId = 0;
  std::string TaskName;
};

struct DetailSubclient {
  std::string ClientName;
  std::string SubclientName;
};

struct GeneralInfo {
  std::string JobStartedFrom;
  int64_t RetainedUntil = 0;
  endpoints::Plan Plan;
  std::optional<endpoints::TaskData> TaskData;
  DetailSubclient Subclient;
  endpoints::StoragePolicy StoragePolicy;
};

struct ProgressInfo {
  std::string ReasonForJobDelay;
};

struct JobDetail {
  std::optional<endpoints::ClientStatusInfo> ClientStatusInfo;
  endpoints::GeneralInfo GeneralInfo;
  endpoints::ProgressInfo ProgressInfo;
};

struct JobDetailJob {
  endpoints::JobDetail JobDetail;
};

// "job" -> "jobDetail".
struct JobDetailResponse {
  JobDetailJob Job;
};

struct CommservEvent {
  int Severity = 0;
  std::string EventCodeString;
  std::string Description;
  int64_t TimeSource = 0;
};

struct JobEventsResponse {
  std::vector<CommservEvent> CommservEvents;  // no key of its own: found by name, letter case ignored
};

// ---- schedule policies --------------------------------------------------------------------------------------

struct TaskFlags {
  bool IsIndexBackup = false;
};

struct Task {
  std::string TaskName;
  int64_t TaskId = 0;
  int64_t AssociatedObjects = 0;
  int PolicyType = 0;
  endpoints::TaskFlags TaskFlags;
};

struct SchedulePolicy {
  endpoints::Task Task;
};

struct schedulePoliciesResponse {
  std::vector<SchedulePolicy> TaskDetail;
};

struct SchedulePolicyAssociation {
  int64_t ClientId = 0;
  int64_t SubclientId = 0;
  int ApplicationId = 0;
  int64_t ClientGroupId = 0;
  std::optional<std::string> ClientName;
  std::optional<int64_t> PlanId;
  std::optional<std::string> PlanName;
};

struct TaskInfo {
  std::optional<std::vector<SchedulePolicyAssociation>> Associations;  // absent and empty differ
};

struct SchedulePolicyDetails {
  endpoints::TaskInfo TaskInfo;
};

struct PlanEntity {
  int ApplicationId = 0;
  int64_t ClientId = 0;
  std::string ClientName;
  int64_t SubclientId = 0;
  std::string SubclientName;
};

struct PlanAssociations {
  std::optional<std::vector<PlanEntity>> Entities;  // no key of its own: found by name, letter case ignored
};

struct AssociatedClient {
  std::string ClientName;
  std::string DisplayName;
};

struct ClientGroupDetail {
  std::vector<AssociatedClient> AssociatedClients;
};

struct ClientGroup {
  endpoints::ClientGroupDetail ClientGroupDetail;
};

struct VmChild {
  std::string DisplayName;
  int Type = 0;
};

struct VmContent {
  std::vector<VmChild> Children;
};

struct SubClientEntity {
  int64_t ClientId = 0;
  std::string ClientName;
  int64_t SubclientId = 0;
  std::string SubclientName;
};

struct SubClient {
  std::optional<endpoints::VmContent> VmContent;
  endpoints::SubClientEntity SubClientEntity;
};

struct SubclientResponse {
  std::vector<SubClient> SubClientProperties;
};

// JSON readers of the records (exact key first, then any letter case).
#define COMMVAULT_RECORD(T) utils::Status FromJson(const Node& j, T& out);
COMMVAULT_RECORD(StoragePolicy)
COMMVAULT_RECORD(JobSubclient)
COMMVAULT_RECORD(JobSummary)
COMMVAULT_RECORD(Job)
COMMVAULT_RECORD(JobsResponse)
COMMVAULT_RECORD(VmStatus)
COMMVAULT_RECORD(ClientStatusInfo)
COMMVAULT_RECORD(Plan)
COMMVAULT_RECORD(TaskData)
COMMVAULT_RECORD(DetailSubclient)
COMMVAULT_RECORD(GeneralInfo)
COMMVAULT_RECORD(ProgressInfo)
COMMVAULT_RECORD(JobDetail)
COMMVAULT_RECORD(JobDetailJob)
COMMVAULT_RECORD(JobDetailResponse)
COMMVAULT_RECORD(CommservEvent)
COMMVAULT_RECORD(JobEventsResponse)
COMMVAULT_RECORD(TaskFlags)
COMMVAULT_RECORD(Task)
COMMVAULT_RECORD(SchedulePolicy)
COMMVAULT_RECORD(schedulePoliciesResponse)
COMMVAULT_RECORD(SchedulePolicyAssociation)
COMMVAULT_RECORD(TaskInfo)
COMMVAULT_RECORD(SchedulePolicyDetails)
COMMVAULT_RECORD(PlanEntity)
COMMVAULT_RECORD(PlanAssociations)
COMMVAULT_RECORD(AssociatedClient)
COMMVAULT_RECORD(ClientGroupDetail)
COMMVAULT_RECORD(ClientGroup)
COMMVAULT_RECORD(VmChild)
COMMVAULT_RECORD(VmContent)
COMMVAULT_RECORD(SubClientEntity)
COMMVAULT_RECORD(SubClient)
COMMVAULT_RECORD(SubclientResponse)
#undef COMMVAULT_RECORD

// The job details under their reply keys, as the empty-policy-name warning shows them.
utils::json::OrderedJson DetailsJson(const JobDetailResponse& details);

// ---- requests -----------------------------------------------------------------------------------------------

class EndpointApiClient {
 public:
  explicit EndpointApiClient(std::shared_ptr<ApiClient> apiClient) : apiClient(std::move(apiClient)) {}

  utils::Result<std::vector<utils::Policy>> GetPolicies();
  // Finished jobs whose end lies in [startTime, endTime] (Unix seconds).
  utils::Result<std::vector<utils::JobSession>> GetJobSessions(int64_t startTime, int64_t endTime);
  utils::Result<std::vector<utils::RestoreEvidence>> GetRestores(int64_t startTime, int64_t endTime);

  // Single requests, each wrapping its failures as the callers expect.
  // Every non-empty page of a jobs listing, 50 at a time, until the listing's total is reached.
  utils::Status walkJobs(const std::vector<int>& jobTypes, int64_t startTime, int64_t endTime,
                         const std::function<utils::Status(const JobsResponse&)>& onPage);
  utils::Result<JobsResponse> getJobs(const std::vector<int>& jobTypes, int64_t startTime, int64_t endTime,
                                      int64_t offset);
  utils::Result<JobDetailResponse> getJobDetails(int64_t jobId);
  utils::Result<std::vector<CommservEvent>> getJobEvents(int64_t jobId);
  utils::Result<schedulePoliciesResponse> getSchedulePolicies();
  utils::Result<SchedulePolicyDetails> getSchedulePolicyDetails(int64_t taskId);
  utils::Result<PlanAssociations> getPlanAssociations(int64_t planId);
  utils::Result<ClientGroup> getClientGroup(int64_t clientGroupId);
  utils::Result<SubclientResponse> getSubClient(int64_t subclientId);

  // Steps of a job session that need requests.
  utils::Result<int64_t> resolveRetention(const std::vector<int64_t>& childJobIds, const JobSummary& job,
                                          const JobDetailResponse& details);
  utils::Result<std::string> resolveLogs(const JobSummary& job, const JobDetailResponse& details);

  // Pairs of one schedule policy's association kinds.
  utils::Result<std::vector<utils::Policy>> resolvePolicyFromPlan(const SchedulePolicy& policy, int64_t planId);
  utils::Result<std::vector<utils::Policy>> resolvePolicyFromClientGroup(const SchedulePolicy& policy,
                                                                         int64_t clientGroupId);
  utils::Result<std::vector<utils::Policy>> resolvePolicyFromVirtualServer(const SchedulePolicy& policy,
                                                                           int64_t subclientId);

 private:
  utils::Status policyWorker(const SchedulePolicy& policy, std::vector<utils::Policy>& pairs);

  std::shared_ptr<ApiClient> apiClient;
};

// ---- converters ---------------------------------------------------------------------------------------------

// The body of a jobs listing page.
std::map<std::string, Json> JobsListingBody(const std::vector<int>& jobTypes, int64_t startTime, int64_t endTime,
                                            int64_t offset);
extern const std::vector<int> JobSessionJobTypes;  // 4, 14, 60, 61, 13, 104, 105
extern const std::vector<int> RestoreJobTypes;     // 5

// The shared type word of a job; "" skips it (unmapped op types log a warning).
std::string resolveJobType(const JobSummary& job);
// The shared level word; an unmapped level logs a warning and is "not_defined".
std::string resolveJobLevel(const JobSummary& job);
// Expiry from the details chosen (the job's own, or its first child's with a retention).
int64_t resolveRetentionFromJob(const JobSummary& job, const JobDetailResponse& details);
// The policy name from the details; empty (with a warning) when none can be found.
std::string resolvePolicyName(const JobDetailResponse& details);
std::string resolvePolicyNameFromPlan(const std::string& planName);
// The Logs text from the job's events (empty events fall back to the job's pending reason).
std::string LogsFromEvents(const JobSummary& job, const JobDetailResponse& details,
                           const std::vector<CommservEvent>& events);
// A log message of MAX_LOG_MESSAGE_LENGTH bytes or more cut to 2044 bytes and "...", on a character boundary.
std::string CutLogMessage(const std::string& message);
// The Assets text of a job.
std::string resolveAssets(const JobSummary& job, const JobDetailResponse& details);
utils::RestoreEvidence RestoreFromJob(const JobSummary& job);

bool isValidSchedulePolicy(const SchedulePolicy& p);
bool isCopyPolicy(const SchedulePolicy& p);
bool isIndexBackupSchedulePolicy(const SchedulePolicy& p);

// Which resolver an association goes to; the first rule that holds decides.
enum class AssociationKind { Plan, ClientGroup, VirtualServer, Client };
AssociationKind ClassifyAssociation(const SchedulePolicyAssociation& a);
// Pairs of a virtual-server subclient reply.
std::vector<utils::Policy> PairsFromSubclient(const std::string& taskName, const SubclientResponse& reply);

}  // namespace commvaultV1132::api::endpoints
