// JSON readers of the NetWorker replies (exact key first, then any letter case).
#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"

namespace dellnetworkerV3::api::endpoints {

namespace {

using utils::json::All;
using utils::json::Read;
using utils::json::ReadOptional;

}  // namespace

utils::Status FromJson(const Node& j, Size& o) { return All({Read(j, "unit", o.Unit), Read(j, "value", o.Value)}); }

utils::Status FromJson(const Node& j, Job& o) {
  return All({Read(j, "id", o.Id), ReadOptional(j, "name", o.Name), Read(j, "parentJobId", o.ParentJobId),
              Read(j, "rootParentJobId", o.RootParentJobId), ReadOptional(j, "completionStatus", o.CompletionStatus),
              Read(j, "startTime", o.StartTime), Read(j, "endTime", o.EndTime), Read(j, "type", o.Type),
              ReadOptional(j, "runOnHost", o.RunOnHost), Read(j, "exitCode", o.ExitCode),
              ReadOptional(j, "policyActionName", o.PolicyActionName), ReadOptional(j, "workflowName", o.WorkflowName),
              ReadOptional(j, "clientHostname", o.ClientHostname), ReadOptional(j, "level", o.Level),
              ReadOptional(j, "message", o.Message)});
}

utils::Status FromJson(const Node& j, JobsResponse& o) {
  return All({Read(j, "count", o.Count), Read(j, "jobs", o.Jobs)});
}

utils::Status FromJson(const Node& j, Session& o) {
  return All({Read(j, "jobId", o.JobId), Read(j, "rootJobId", o.RootJobId), Read(j, "saveSet", o.SaveSet),
              Read(j, "saveSetId", o.SaveSetId), Read(j, "mode", o.Mode), ReadOptional(j, "size", o.Size),
              Read(j, "clientHostname", o.ClientHostname)});
}

utils::Status FromJson(const Node& j, SessionsResponse& o) {
  return All({Read(j, "count", o.Count), Read(j, "sessions", o.Sessions)});
}

utils::Status FromJson(const Node& j, Backup& o) { return All({Read(j, "id", o.Id), Read(j, "size", o.Size)}); }

utils::Status FromJson(const Node& j, BackupsResponse& o) { return Read(j, "backups", o.Backups); }

utils::Status FromJson(const Node& j, BackupInstance& o) {
  return All({Read(j, "clone", o.Clone), Read(j, "id", o.Id), Read(j, "retentionTime", o.RetentionTime)});
}

utils::Status FromJson(const Node& j, BackupsInstancesResponse& o) {
  return Read(j, "backupInstances", o.BackupInstances);
}

utils::Status FromJson(const Node& j, RetentionData& o) { return Read(j, "retentionPeriod", o.RetentionPeriod); }

utils::Status FromJson(const Node& j, ActionSpecificData& o) {
  return All({ReadOptional(j, "backup", o.Backup), ReadOptional(j, "clone", o.Clone)});
}

utils::Status FromJson(const Node& j, Action& o) {
  return All({Read(j, "name", o.Name), Read(j, "actionSpecificData", o.ActionSpecificData)});
}

utils::Status FromJson(const Node& j, Workflow& o) {
  return All({Read(j, "name", o.Name), Read(j, "actions", o.Actions), Read(j, "protectionGroups", o.ProtectionGroups)});
}

utils::Status FromJson(const Node& j, ProtectionPolicy& o) {
  return All({Read(j, "name", o.Name), Read(j, "workflows", o.Workflows)});
}

utils::Status FromJson(const Node& j, PolicyResponse& o) { return Read(j, "protectionPolicies", o.ProtectionPolicies); }

utils::Status FromJson(const Node& j, VmwareWorkItemSelection& o) { return Read(j, "vmUuids", o.VmUuids); }

utils::Status FromJson(const Node& j, ProtectionGroup& o) {
  return All({Read(j, "name", o.Name), ReadOptional(j, "vmwareWorkItemSelection", o.VmwareWorkItemSelection),
              Read(j, "workItemType", o.WorkItemType), ReadOptional(j, "workItems", o.WorkItems)});
}

utils::Status FromJson(const Node& j, Client& o) { return Read(j, "hostname", o.Hostname); }
utils::Status FromJson(const Node& j, ClientsResponse& o) { return Read(j, "clients", o.Clients); }
utils::Status FromJson(const Node& j, VM& o) {
  return All({Read(j, "hostname", o.Hostname), Read(j, "ipAddresss", o.IpAddresss)});
}
utils::Status FromJson(const Node& j, VMsResponse& o) { return Read(j, "vms", o.Vms); }
utils::Status FromJson(const Node& j, NASDevice& o) { return Read(j, "name", o.Name); }
utils::Status FromJson(const Node& j, NASDevicesResponse& o) { return Read(j, "nasDevices", o.NasDevices); }

}  // namespace dellnetworkerV3::api::endpoints
