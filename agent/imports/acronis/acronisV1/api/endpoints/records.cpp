// JSON readers of the product records.
#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"

namespace acronisV1::api::endpoints {

using utils::json::All;
using utils::json::Read;
using utils::json::ReadOptional;

utils::Status FromJson(const Node& j, ErrorDebug& o) { return Read(j, "msg", o.Msg); }
utils::Status FromJson(const Node& j, TaskError& o) { return All({Read(j, "code", o.Code), Read(j, "debug", o.Debug)}); }
// Whether "error" is there decides the path in GetJobSessions: present, it gives the only log
// entry; absent, the activities are asked for.
utils::Status FromJson(const Node& j, TaskResult& o) {
  return All({Read(j, "code", o.Code), ReadOptional(j, "error", o.Error)});
}
utils::Status FromJson(const Node& j, TaskPolicy& o) {
  return All({Read(j, "id", o.Id), Read(j, "type", o.Type), Read(j, "name", o.Name)});
}
utils::Status FromJson(const Node& j, TaskResource& o) { return All({Read(j, "id", o.Id), Read(j, "name", o.Name)}); }
// Job sessions take their size from bytesSaved and restores from bytesProcessed, so the two must
// not be swapped.
utils::Status FromJson(const Node& j, TaskProgress& o) {
  return All({ReadOptional(j, "bytesSaved", o.BytesSaved), ReadOptional(j, "bytesProcessed", o.BytesProcessed)});
}
// This key and "Persistent" begin with a capital, unlike the others read here.
utils::Status FromJson(const Node& j, Persistent& o) { return Read(j, "IsReplicationPlan", o.IsReplicationPlan); }
utils::Status FromJson(const Node& j, TaskContext& o) { return Read(j, "Persistent", o.Persistent_); }
// A reply may leave out whole parts, such as resource, progress or context; the fields then keep
// their defaults, and the conversions write an empty asset list text and a size of "0".
utils::Status FromJson(const Node& j, Task& o) {
  return All({Read(j, "id", o.Id), Read(j, "enqueuedAt", o.EnqueuedAt), Read(j, "completedAt", o.CompletedAt),
              Read(j, "result", o.Result), Read(j, "policy", o.Policy), Read(j, "resource", o.Resource),
              Read(j, "progress", o.Progress), Read(j, "context", o.Context)});
}
// The cursor lands in Paging, which the page callbacks hand back to Paginate to reach the next
// page.
utils::Status FromJson(const Node& j, TaskResponse& o) {
  return All({Read(j, "items", o.Items), ReadCursor(j, o.Paging)});
}
utils::Status FromJson(const Node& j, PolicyContext& o) { return Read(j, "items", o.Items); }
// A plan without "context" is applied to nothing, and GetPolicies skips it.
utils::Status FromJson(const Node& j, PolicyEntry& o) {
  return All({Read(j, "policy", o.Policy), ReadOptional(j, "context", o.Context)});
}
utils::Status FromJson(const Node& j, PolicyResponse& o) {
  return All({Read(j, "items", o.Items), ReadCursor(j, o.Paging)});
}
utils::Status FromJson(const Node& j, ActivityWarning& o) {
  return All({Read(j, "code", o.Code), Read(j, "debug", o.Debug)});
}
// An absent list stays unset, and GetTaskActivitiesErrorLogs passes over that activity.
utils::Status FromJson(const Node& j, ActivityResult& o) {
  return All({Read(j, "code", o.Code), ReadOptional(j, "warnings", o.Warnings)});
}
utils::Status FromJson(const Node& j, Activity& o) {
  return All({Read(j, "id", o.Id), Read(j, "createdAt", o.CreatedAt), Read(j, "result", o.Result)});
}
utils::Status FromJson(const Node& j, ActivityResponse& o) {
  return All({Read(j, "items", o.Items), ReadCursor(j, o.Paging)});
}
utils::Status FromJson(const Node& j, ResourceResponse& o) { return All({Read(j, "id", o.Id), Read(j, "name", o.Name)}); }
// FindResource compares this code with "ResourceNotFound" to tell a vanished resource from a real
// failure.
utils::Status FromJson(const Node& j, ResourceErrorResponse& o) {
  return All({Read(j, "domain", o.Domain), Read(j, "code", o.Code)});
}

}  // namespace acronisV1::api::endpoints
