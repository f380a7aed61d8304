#pragma once
// The request paths and filters of the importer, the product's reply records, and the pure conversions from
// tasks, plans and activities to the shared records.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/acronis/acronisV1/api/client.h"
#include "utils/json.h"
#include "utils/records.h"

namespace acronisV1::api::endpoints {

using Json = utils::json::Json;
using Node = utils::json::Node;

inline constexpr const char* PoliciesPath = "/api/policy_management/v4/policies";
inline constexpr const char* TasksPath = "/api/task_manager/v2/tasks";
inline constexpr const char* ActivitiesPath = "/api/task_manager/v2/activities";
inline constexpr const char* ResourcesPath = "/api/resource_management/v4/resources/";
inline constexpr const char* PageLimit = "50";

struct ErrorDebug {
  std::string Msg;
};
struct TaskError {
  std::string Code;
  ErrorDebug Debug;
};
struct TaskResult {
  std::string Code;
  std::optional<TaskError> Error;
};
struct TaskPolicy {
  std::string Id, Type, Name;
};
struct TaskResource {
  std::string Id, Name;
};
struct TaskProgress {
  std::optional<int64_t> BytesSaved, BytesProcessed;
};
struct Persistent {
  bool IsReplicationPlan = false;
};
struct TaskContext {
  Persistent Persistent_;
};

struct Task {
  int64_t Id = 0;
  std::string EnqueuedAt, CompletedAt;
  TaskResult Result;
  TaskPolicy Policy;
  TaskResource Resource;
  TaskProgress Progress;
  TaskContext Context;
};

struct TaskResponse {
  std::vector<Task> Items;
  DefaultPaginationResponse Paging;
};

struct PolicyContext {
  std::vector<std::string> Items;  // resource ids the plan is applied to
};
struct PolicyEntry {
  std::vector<TaskPolicy> Policy;  // the first names the plan
  std::optional<PolicyContext> Context;
};
struct PolicyResponse {
  std::vector<PolicyEntry> Items;
  DefaultPaginationResponse Paging;
};

struct ActivityWarning {
  std::string Code;
  ErrorDebug Debug;
};
struct ActivityResult {
  std::string Code;
  std::optional<std::vector<ActivityWarning>> Warnings;
};
struct Activity {
  int64_t Id = 0;
  std::string CreatedAt;
  ActivityResult Result;
};
struct ActivityResponse {
  std::vector<Activity> Items;
  DefaultPaginationResponse Paging;
};

struct ResourceResponse {
  std::string Id, Name;
};
struct ResourceErrorResponse {
  std::string Domain, Code;
};

#define ACRONIS_RECORD(T) utils::Status FromJson(const Node& j, T& out);
ACRONIS_RECORD(ErrorDebug)
ACRONIS_RECORD(TaskError)
ACRONIS_RECORD(TaskResult)
ACRONIS_RECORD(TaskPolicy)
ACRONIS_RECORD(TaskResource)
ACRONIS_RECORD(TaskProgress)
ACRONIS_RECORD(Persistent)
ACRONIS_RECORD(TaskContext)
ACRONIS_RECORD(Task)
ACRONIS_RECORD(TaskResponse)
ACRONIS_RECORD(PolicyContext)
ACRONIS_RECORD(PolicyEntry)
ACRONIS_RECORD(PolicyResponse)
ACRONIS_RECORD(ActivityWarning)
ACRONIS_RECORD(ActivityResult)
ACRONIS_RECORD(Activity)
ACRONIS_RECORD(ActivityResponse)
ACRONIS_RECORD(ResourceResponse)
ACRONIS_RECORD(ResourceErrorResponse)
#undef ACRONIS_RECORD

// Conversions (pure but for the warning of resolveJobType).
bool isSuccess(const std::string& status);
std::string resolveJobType(const Task& task);
// The kept log entries: the last 10; a message over 2048 bytes becomes its first 2044 bytes and "..."; an empty
// message becomes the entry's code.
std::vector<utils::JobSessionLog> CutLogs(std::vector<utils::JobSessionLog> logs);
// "" for no entries, else their JSON text.
std::string LogsText(const std::vector<utils::JobSessionLog>& logs);
utils::Result<utils::JobSession> JobSessionFromTask(const ApiClient& client, const Task& task,
                                                    const std::vector<utils::JobSessionLog>& logs);
utils::Result<utils::RestoreEvidence> RestoreFromTask(const ApiClient& client, const Task& task);

// The first page's queries of the task lists.
Query JobSessionsQuery(const std::string& start, const std::string& end);
Query RestoresQuery(const std::string& start, const std::string& end);

class EndpointApiClient {
 public:
  explicit EndpointApiClient(std::shared_ptr<ApiClient> client) : apiClient(std::move(client)) {}

  utils::Result<std::vector<utils::Policy>> GetPolicies();
  utils::Result<std::vector<utils::JobSession>> GetJobSessions(const std::string& start, const std::string& end);
  utils::Result<std::vector<utils::RestoreEvidence>> GetRestores(const std::string& start, const std::string& end);
  utils::Result<std::vector<utils::JobSessionLog>> GetTaskActivitiesErrorLogs(int64_t taskId);
  // {id, name}; both empty when the service answers "ResourceNotFound".
  utils::Result<std::pair<std::string, std::string>> FindResource(const std::string& resourceId);

 private:
  std::shared_ptr<ApiClient> apiClient;
};

}  // namespace acronisV1::api::endpoints
