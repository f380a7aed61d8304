// JSON readers of the product records.
#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"

namespace acronisV1::api::endpoints {

using utils::json::All;
using utils::json::Read;
using utils::json::ReadOptional;

utils::Status FromJson(const Json& j, ErrorDebug& o) { return Read(j, "msg", o.Msg); }
utils::Status FromJson(const Json& j, TaskError& o) { return All({Read(j, "code", o.Code), Read(j, "debug", o.Debug)}); }
utils::Status FromJson(const Json& j, TaskResult& o) {
  return All({Read(j, "code", o.Code), ReadOptional(j, "error", o.Error)});
}
utils::Status FromJson(const Json& j, TaskPolicy& o) {
  return All({Read(j, "id", o.Id), Read(j, "type", o.Type), Read(j, "name", o.Name)});
}
utils::Status FromJson(const Json& j, TaskResource& o) { return All({Read(j, "id", o.Id), Read(j, "name", o.Name)}); }
utils::Status FromJson(const Json& j, TaskProgress& o) {
  return All({ReadOptional(j, "bytesSaved", o.BytesSaved), ReadOptional(j, "bytesProcessed", o.BytesProcessed)});
}
utils::Status FromJson(const Json& j, Persistent& o) { return Read(j, "IsReplicationPlan", o.IsReplicationPlan); }
utils::Status FromJson(const Json& j, TaskContext& o) { return Read(j, "Persistent", o.Persistent_); }
utils::Status FromJson(const Json& j, Task& o) {
  return All({Read(j, "id", o.Id), Read(j, "enqueuedAt", o.EnqueuedAt), Read(j, "completedAt", o.CompletedAt),
              Read(j, "result", o.Result), Read(j, "policy", o.Policy), Read(j, "resource", o.Resource),
              Read(j, "progress", o.Progress), Read(j, "context", o.Context)});
}
utils::Status FromJson(const Json& j, TaskResponse& o) {
  return All({Read(j, "items", o.Items), ReadCursor(j, o.Paging)});
}
utils::Status FromJson(const Json& j, PolicyContext& o) { return Read(j, "items", o.Items); }
utils::Status FromJson(const Json& j, PolicyEntry& o) {
  return All({Read(j, "policy", o.Policy), ReadOptional(j, "context", o.Context)});
}
utils::Status FromJson(const Json& j, PolicyResponse& o) {
  return All({Read(j, "items", o.Items), ReadCursor(j, o.Paging)});
}
utils::Status FromJson(const Json& j, ActivityWarning& o) {
  return All({Read(j, "code", o.Code), Read(j, "debug", o.Debug)});
}
utils::Status FromJson(const Json& j, ActivityResult& o) {
  return All({Read(j, "code", o.Code), ReadOptional(j, "warnings", o.Warnings)});
}
utils::Status FromJson(const Json& j, Activity& o) {
  return All({Read(j, "id", o.Id), Read(j, "createdAt", o.CreatedAt), Read(j, "result", o.Result)});
}
utils::Status FromJson(const Json& j, ActivityResponse& o) {
  return All({Read(j, "items", o.Items), ReadCursor(j, o.Paging)});
}
utils::Status FromJson(const Json& j, ResourceResponse& o) { return All({Read(j, "id", o.Id), Read(j, "name", o.Name)}); }
utils::Status FromJson(const Json& j, ResourceErrorResponse& o) {
  return All({Read(j, "domain", o.Domain), Read(j, "code", o.Code)});
}

}  // namespace acronisV1::api::endpoints
