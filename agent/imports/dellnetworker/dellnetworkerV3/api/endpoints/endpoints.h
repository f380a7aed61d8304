#pragma once
// The NetWorker resources a run reads and the records they decode to. Every request goes through a copy of the
// run's ApiClient; the converters below the class are pure functions of the replies (AddLog aside) and hold
// the mapping rules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imports/dellnetworker/dellnetworkerV3/api/client.h"
#include "utils/json.h"
#include "utils/records.h"

namespace dellnetworkerV3::api::endpoints {

using utils::json::Json;
using utils::json::Node;

// Concurrent tasks of one list read.
inline constexpr size_t MaxWorkers = 15;

// ---- replies (fields the importer does not use are not read) -----------------------------------------------

struct Size {
  std::string Unit{};
  int64_t Value = 0;
};

struct Job {
  int64_t Id = 0;
  std::optional<std::string> Name{};
  int64_t ParentJobId = 0;
  int64_t RootParentJobId = 0;
  std::optional<std::string> CompletionStatus{};
  std::string StartTime{};
  std::string EndTime{};
  std::string Type{};
  std::optional<std::string> RunOnHost{};
  int64_t ExitCode = 0;
  std::optional<std::string> PolicyActionName{};
  std::optional<std::string> WorkflowName{};
  std::optional<std::string> ClientHostname{};
  std::optional<std::string> Level{};
  std::optional<std::string> Message{};
};

struct JobsResponse {
  int64_t Count = 0;
  std::vector<Job> Jobs{};
};

struct Session {
  int64_t JobId = 0;
  int64_t RootJobId = 0;
  std::string SaveSet{};
  std::string SaveSetId{};
  std::string Mode{};
  std::optional<endpoints::Size> Size{};
  std::string ClientHostname{};
};

struct SessionsResponse {
  int64_t Count = 0;
  std::vector<Session> Sessions{};
};

struct Backup {
  std::string Id{};
  endpoints::Size Size{};
};

struct BackupsResponse {
  std::vector<Backup> Backups{};
};

struct BackupInstance {
  bool Clone = false;
  std::string Id{};
  std::string RetentionTime{};
};

struct BackupsInstancesResponse {
  std::vector<BackupInstance> BackupInstances{};
};

struct RetentionData {
  std::string RetentionPeriod{};
};

struct ActionSpecificData {
  std::optional<RetentionData> Backup{};
  std::optional<RetentionData> Clone{};
};

struct Action {
  std::string Name{};
  endpoints::ActionSpecificData ActionSpecificData{};
};

struct Workflow {
  std::string Name{};
  std::vector<Action> Actions{};
  std::vector<std::string> ProtectionGroups{};
};

struct ProtectionPolicy {
  std::string Name{};
  std::vector<Workflow> Workflows{};
};

struct PolicyResponse {
  std::vector<ProtectionPolicy> ProtectionPolicies{};
};

struct VmwareWorkItemSelection {
  std::vector<std::string> VmUuids{};
};

struct ProtectionGroup {
  std::string Name{};
  std::optional<endpoints::VmwareWorkItemSelection> VmwareWorkItemSelection{};
  std::string WorkItemType{};
  std::optional<std::vector<std::string>> WorkItems;  // absent and empty differ
};

struct Client {
  std::string Hostname{};
};
struct ClientsResponse {
  std::vector<Client> Clients{};
};

struct VM {
  std::string Hostname{};
  std::string IpAddresss{};
};
struct VMsResponse {
  std::vector<VM> Vms{};
};

struct NASDevice {
  std::string Name{};
};
struct NASDevicesResponse {
  std::vector<NASDevice> NasDevices{};
};

#define NETWORKER_RECORD(T) utils::Status FromJson(const Node& j, T& out);
NETWORKER_RECORD(Size)
NETWORKER_RECORD(Job)
NETWORKER_RECORD(JobsResponse)
NETWORKER_RECORD(Session)
NETWORKER_RECORD(SessionsResponse)
NETWORKER_RECORD(Backup)
NETWORKER_RECORD(BackupsResponse)
NETWORKER_RECORD(BackupInstance)
NETWORKER_RECORD(BackupsInstancesResponse)
NETWORKER_RECORD(RetentionData)
NETWORKER_RECORD(ActionSpecificData)
NETWORKER_RECORD(Action)
NETWORKER_RECORD(Workflow)
NETWORKER_RECORD(ProtectionPolicy)
NETWORKER_RECORD(PolicyResponse)
NETWORKER_RECORD(VmwareWorkItemSelection)
NETWORKER_RECORD(ProtectionGroup)
NETWORKER_RECORD(Client)
NETWORKER_RECORD(ClientsResponse)
NETWORKER_RECORD(VM)
NETWORKER_RECORD(VMsResponse)
NETWORKER_RECORD(NASDevice)
NETWORKER_RECORD(NASDevicesResponse)
#undef NETWORKER_RECORD

// What a job session is gathered into before its record is built.
struct jobSessionData {
  std::string PolicyName{};
  std::string WorkflowName{};
  std::string ActionName{};
  std::string Level;  // the product's level word, before mapping
  int64_t Size = 0;
  std::string ExpirationAt;  // RFC 3339
  std::vector<utils::JobSessionAsset> Assets{};
  std::vector<utils::JobSessionLog> Logs{};
};

// ---- requests -----------------------------------------------------------------------------------------------

class EndpointApiClient {
 public:
  explicit EndpointApiClient(ApiClient apiClient) : apiClient(std::move(apiClient)) {}

  utils::Result<std::vector<utils::Policy>> GetPolicies() const;
  // Jobs that ended in [start, end] (window texts in UTC).
  utils::Result<std::vector<utils::JobSession>> GetJobSessions(const std::string& start, const std::string& end) const;
  utils::Result<std::vector<utils::RestoreEvidence>> GetRestores(const std::string& start,
                                                                 const std::string& end) const;

  // Single requests, each wrapping its failures as the callers expect.
  utils::Result<JobsResponse> getJobs(const std::string& start, const std::string& end) const;
  utils::Result<JobsResponse> getJobGroup(int64_t jobId) const;
  // mode "" asks for every session.
  utils::Result<SessionsResponse> getSessions(int64_t id, bool isRootJobId, const std::string& mode) const;
  utils::Result<SessionsResponse> getSavingSessions(int64_t rootJobId) const;
  utils::Result<SessionsResponse> getRecoveringSessions(int64_t jobId) const;
  utils::Result<BackupsResponse> getBackups(const std::vector<std::string>& ids) const;
  utils::Result<BackupsInstancesResponse> getBackupInstances(const std::string& backupId) const;
  utils::Result<ProtectionGroup> FindProtectionGroup(const std::string& name) const;
  utils::Result<ClientsResponse> GetProtectionGroupClients(const std::string& name) const;
  utils::Result<VMsResponse> GetVMs(const std::vector<std::string>& uuids) const;
  utils::Result<NASDevicesResponse> GetNASDevices(const std::vector<std::string>& workItems) const;

  // Steps of one task that need requests.
  utils::Result<jobSessionData> getBackupJobSession(const Job& job, int64_t rootJobId,
                                                    const std::vector<Job>& group) const;
  utils::Result<jobSessionData> getCloneJobSession(const Job& job, const std::vector<Job>& group) const;
  utils::Result<std::vector<std::string>> getAssetsFromProtectionGroup(const ProtectionGroup& group) const;
  // Steps 1 to 4 of a main job's task: its group, its data, the action name fallback.
  utils::Result<jobSessionData> mainJobData(const Job& job) const;

 private:
  ApiClient apiClient;
};

// ---- converters ---------------------------------------------------------------------------------------------

// Bytes of a size: "KB" counts 1024 bytes a unit, any other unit (or none) the value as it stands. A product
// value past the 64-bit range is an error, never a wrapped size.
utils::Result<int64_t> parseSizeToBytes(const Size& size);
// total grows by the bytes of size, range-checked.
utils::Status addSize(int64_t& total, const Size& size);

bool isCloneJob(const Job& job);
bool isWorkflowJob(const Job& job);
bool isSavingSession(const Session& s);
// Importable types; an unknown type logs "Job type not defined: <type>" (call under the list's lock).
bool isValidImportJobType(const std::string& type);
bool isMainJob(const Job& job);
bool isFailureJob(const Job& job);
std::string getJobStatus(const Job& job);
std::string getJobType(const Job& job);
bool sessionHasSaveSetId(const Session& s);
// The shared level word; an unknown level logs "Job level not defined: <level>" (call under the list's lock).
std::string getJobLevel(const std::string& level);
// Once a differential, incremental or transaction-log level is seen it stays; otherwise the last seen wins.
std::string getBackupLevel(const std::string& next, const std::string& sofar);
std::string parsePolicyName(const std::string& policy, const std::string& workflow, const std::string& action);
utils::JobSessionLog parseJobSessionLog(const Job& job);
// "" for no assets or logs; otherwise the JSON array of the first of each name or message.
utils::Result<std::string> parseJobSessionAssetsToJsonString(const std::vector<utils::JobSessionAsset>& assets);
utils::Result<std::string> parseJobSessionLogsToJsonString(const std::vector<utils::JobSessionLog>& logs);

// Policy, workflow, action, level, logs and assets of a main job from its job group.
jobSessionData getBackupJobSessionDataFromJobs(const std::vector<Job>& dependentJobs, const Job& parentJob);
// A clone job's data from its group and its own sessions.
utils::Result<jobSessionData> cloneJobSessionData(const Job& job, const std::vector<Job>& group,
                                                  const std::vector<Session>& sessions);

// Size and retention of a backup job's backups: every backup's size counts; instances are asked for, backup by
// backup, until one gives a retention time (its last non-clone instance's).
struct BackupTotals {
  int64_t Size = 0;
  std::string RetentionTime{};
};
using InstancesOf = std::function<utils::Result<std::vector<BackupInstance>>(const std::string& backupId)>;
utils::Result<BackupTotals> gatherBackups(const std::vector<Backup>& backups, const InstancesOf& instances);

// The record of a main job (dates read through the client); the level mapping may log (call under the lock).
utils::Result<utils::JobSession> buildJobSession(const ApiClient& client, const Job& job, jobSessionData data);

// The records of one workflow: per action with backup or clone data, one per asset (or one with no asset).
std::vector<utils::Policy> workflowPolicies(const std::string& policyName, const Workflow& workflow,
                                            const std::vector<std::string>& assets);

utils::Result<utils::RestoreEvidence> restoreFromJob(const ApiClient& client, const Job& job,
                                                     const std::vector<Session>& sessions);

// The "q" value of a jobs list of the window; restores add their type.
std::string JobsFilter(const std::string& start, const std::string& end, bool restores);

}  // namespace dellnetworkerV3::api::endpoints
