// JSON readers of the product records.
#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"

namespace commvaultV1132::api::endpoints {

namespace {

using utils::json::Read;
using utils::json::All;
using utils::json::ReadOptional;

}  // namespace

// The reads stand in a braced list, so they run from left to right and all of them run before All
// sees a status: a failing field does not keep the later ones from being filled. The other readers
// built on All work the same way.
utils::Status FromJson(const Node& j, StoragePolicy& o) {
  return All({Read(j, "storagePolicyName", o.StoragePolicyName), Read(j, "storagePolicyId", o.StoragePolicyId)});
}

utils::Status FromJson(const Node& j, JobSubclient& o) {
  return All({Read(j, "clientId", o.ClientId), Read(j, "clientName", o.ClientName),
              Read(j, "instanceId", o.InstanceId), Read(j, "instanceName", o.InstanceName),
              Read(j, "subclientId", o.SubclientId), Read(j, "subclientName", o.SubclientName),
              Read(j, "applicationId", o.ApplicationId), Read(j, "appName", o.AppName),
              Read(j, "commCellName", o.CommCellName)});
}

// The last two reads go through the JobSubclient and StoragePolicy readers above, so an error in a
// nested record fails the whole summary. RestoreFromJob takes the id, times, status and size of a
// restore from here.
utils::Status FromJson(const Node& j, JobSummary& o) {
  return All({Read(j, "jobId", o.JobId), Read(j, "vsaParentJobID", o.VsaParentJobID),
              Read(j, "sizeOfApplication", o.SizeOfApplication), Read(j, "opType", o.OpType),
              Read(j, "backupSetName", o.BackupSetName), Read(j, "status", o.Status), Read(j, "jobType", o.JobType),
              Read(j, "backupLevel", o.BackupLevel), Read(j, "backupLevelName", o.BackupLevelName),
              Read(j, "jobStartTime", o.JobStartTime), Read(j, "jobEndTime", o.JobEndTime),
              Read(j, "appTypeName", o.AppTypeName), Read(j, "destClientName", o.DestClientName),
              Read(j, "subclientName", o.SubclientName), Read(j, "pendingReason", o.PendingReason),
              Read(j, "pendingReasonErrorCode", o.PendingReasonErrorCode), Read(j, "retainUntil", o.RetainUntil),
              Read(j, "subclient", o.Subclient), Read(j, "storagePolicy", o.StoragePolicy)});
}

// Each job sits inside a "JobSummary" wrapper, which is why callers go through j.JobSummary.
utils::Status FromJson(const Node& j, Job& o) { return Read(j, "JobSummary", o.JobSummary); }

utils::Status FromJson(const Node& j, JobsResponse& o) {
  return All({Read(j, "totalRecordsWithoutPaging", o.TotalRecordsWithoutPaging), Read(j, "jobs", o.Jobs)});
}

utils::Status FromJson(const Node& j, VmStatus& o) { return Read(j, "vmName", o.VmName); }

// The optional keeps "no vmStatus" apart from an empty list; DetailsJson writes the first as null
// and the second as [].
utils::Status FromJson(const Node& j, ClientStatusInfo& o) { return ReadOptional(j, "vmStatus", o.VmStatus); }

// A missing plan name stays unset instead of becoming an empty text, so DetailsJson can write null
// for it.
utils::Status FromJson(const Node& j, Plan& o) {
  return All({Read(j, "planId", o.PlanId), ReadOptional(j, "planName", o.PlanName)});
}

utils::Status FromJson(const Node& j, TaskData& o) {
  return All({Read(j, "taskId", o.TaskId), Read(j, "taskName", o.TaskName)});
}

utils::Status FromJson(const Node& j, DetailSubclient& o) {
  return All({Read(j, "clientName", o.ClientName), Read(j, "subclientName", o.SubclientName)});
}

// Only taskData is optional here: DetailsJson writes null when it is unset, while plan, subclient
// and storagePolicy are written as objects even if their fields hold nothing.
utils::Status FromJson(const Node& j, GeneralInfo& o) {
  return All({Read(j, "jobStartedFrom", o.JobStartedFrom), Read(j, "retainedUntil", o.RetainedUntil),
              Read(j, "plan", o.Plan), ReadOptional(j, "taskData", o.TaskData), Read(j, "subclient", o.Subclient),
              Read(j, "storagePolicy", o.StoragePolicy)});
}

utils::Status FromJson(const Node& j, ProgressInfo& o) { return Read(j, "reasonForJobDelay", o.ReasonForJobDelay); }

utils::Status FromJson(const Node& j, JobDetail& o) {
  return All({ReadOptional(j, "clientStatusInfo", o.ClientStatusInfo), Read(j, "generalInfo", o.GeneralInfo),
              Read(j, "progressInfo", o.ProgressInfo)});
}

utils::Status FromJson(const Node& j, JobDetailJob& o) { return Read(j, "jobDetail", o.JobDetail); }

utils::Status FromJson(const Node& j, JobDetailResponse& o) { return Read(j, "job", o.Job); }

utils::Status FromJson(const Node& j, CommservEvent& o) {
  return All({Read(j, "severity", o.Severity), Read(j, "eventCodeString", o.EventCodeString),
              Read(j, "description", o.Description), Read(j, "timeSource", o.TimeSource)});
}

utils::Status FromJson(const Node& j, JobEventsResponse& o) { return Read(j, "CommservEvents", o.CommservEvents); }

utils::Status FromJson(const Node& j, TaskFlags& o) { return Read(j, "isIndexBackup", o.IsIndexBackup); }

// Type, number of associated objects and the index flag decide in GetPolicies whether the details
// are needed; the task id then names the details to ask for.
utils::Status FromJson(const Node& j, Task& o) {
  return All({Read(j, "taskName", o.TaskName), Read(j, "taskId", o.TaskId),
              Read(j, "associatedObjects", o.AssociatedObjects), Read(j, "policyType", o.PolicyType),
              Read(j, "taskFlags", o.TaskFlags)});
}

utils::Status FromJson(const Node& j, SchedulePolicy& o) { return Read(j, "task", o.Task); }

utils::Status FromJson(const Node& j, schedulePoliciesResponse& o) { return Read(j, "taskDetail", o.TaskDetail); }

// The test cases leave out ids such as clientId or clientGroupId and still expect pairs, so a key
// absent under Read is no error. Which ids are present picks the way an association is resolved: a
// plan goes before a group, a planId of 0 counts as no plan, and a group id together with a
// subclient id is not treated as a group.
utils::Status FromJson(const Node& j, SchedulePolicyAssociation& o) {
  return All({Read(j, "clientId", o.ClientId), Read(j, "subclientId", o.SubclientId),
              Read(j, "applicationId", o.ApplicationId), Read(j, "clientGroupId", o.ClientGroupId),
              ReadOptional(j, "clientName", o.ClientName), ReadOptional(j, "planId", o.PlanId),
              ReadOptional(j, "planName", o.PlanName)});
}

// Absent or null associations leave the optional unset, which gives one pair with an empty client;
// an empty list is set and gives no pairs. Reading it as a plain list would merge the two.
utils::Status FromJson(const Node& j, TaskInfo& o) { return ReadOptional(j, "associations", o.Associations); }

utils::Status FromJson(const Node& j, SchedulePolicyDetails& o) { return Read(j, "taskInfo", o.TaskInfo); }

utils::Status FromJson(const Node& j, PlanEntity& o) {
  return All({Read(j, "applicationId", o.ApplicationId), Read(j, "clientId", o.ClientId),
              Read(j, "clientName", o.ClientName), Read(j, "subclientId", o.SubclientId),
              Read(j, "subclientName", o.SubclientName)});
}

// Same distinction as for associations: a plan without the key gives one pair with an empty
// client, a plan with an empty list gives none.
utils::Status FromJson(const Node& j, PlanAssociations& o) { return ReadOptional(j, "Entities", o.Entities); }

utils::Status FromJson(const Node& j, AssociatedClient& o) {
  return All({Read(j, "clientName", o.ClientName), Read(j, "displayName", o.DisplayName)});
}

utils::Status FromJson(const Node& j, ClientGroupDetail& o) {
  return Read(j, "associatedClients", o.AssociatedClients);
}

utils::Status FromJson(const Node& j, ClientGroup& o) { return Read(j, "clientGroupDetail", o.ClientGroupDetail); }

// The type must be read along with the name, since it decides which children become assets: in the
// tests a type 9 child does and a type 3 child does not.
utils::Status FromJson(const Node& j, VmChild& o) {
  return All({Read(j, "displayName", o.DisplayName), Read(j, "type", o.Type)});
}

utils::Status FromJson(const Node& j, VmContent& o) { return Read(j, "children", o.Children); }

utils::Status FromJson(const Node& j, SubClientEntity& o) {
  return All({Read(j, "clientId", o.ClientId), Read(j, "clientName", o.ClientName),
              Read(j, "subclientId", o.SubclientId), Read(j, "subclientName", o.SubclientName)});
}

// vmContent is unset for a subclient that lists no machines; the client in subClientEntity is then
// the only asset.
utils::Status FromJson(const Node& j, SubClient& o) {
  return All({ReadOptional(j, "vmContent", o.VmContent), Read(j, "subClientEntity", o.SubClientEntity)});
}

utils::Status FromJson(const Node& j, SubclientResponse& o) {
  return Read(j, "subClientProperties", o.SubClientProperties);
}

// Writes the decoded details back as JSON in the nesting they were read from, job, then jobDetail,
// then the three parts. Only fields held by the records appear, so a key the readers above do not
// take is lost, and a field added to a record must be added here too.
utils::json::OrderedJson DetailsJson(const JobDetailResponse& details) {
  using OJ = utils::json::OrderedJson;
  const JobDetail& d = details.Job.JobDetail;
  auto storage = [](const StoragePolicy& s) {
    return OJ{{"storagePolicyName", s.StoragePolicyName}, {"storagePolicyId", s.StoragePolicyId}};
  };
  // Three states stay distinct: no status info gives null, info without a list gives
  // {"vmStatus":null}, and info with an empty list gives {"vmStatus":[]}.
  OJ clientStatus = nullptr;
  if (d.ClientStatusInfo) {
    OJ vms = nullptr;
    if (d.ClientStatusInfo->VmStatus) {
      // Made an array before the loop, because with no elements the loop adds nothing and the
      // value would stay null.
      vms = OJ::array();
      for (const auto& v : *d.ClientStatusInfo->VmStatus) vms.push_back(OJ{{"vmName", v.VmName}});
    }
    clientStatus = OJ{{"vmStatus", vms}};
  }
  const GeneralInfo& g = d.GeneralInfo;
  // Both branches are wrapped in OJ because the conditional operator needs one common type, and a
  // string and nullptr have none.
  OJ plan{{"planId", g.Plan.PlanId}, {"planName", g.Plan.PlanName ? OJ(*g.Plan.PlanName) : OJ(nullptr)}};
  OJ task = g.TaskData ? OJ{{"taskId", g.TaskData->TaskId}, {"taskName", g.TaskData->TaskName}} : OJ(nullptr);
  OJ general{{"jobStartedFrom", g.JobStartedFrom},
             {"retainedUntil", g.RetainedUntil},
             {"plan", plan},
             {"taskData", task},
             {"subclient", OJ{{"clientName", g.Subclient.ClientName}, {"subclientName", g.Subclient.SubclientName}}},
             {"storagePolicy", storage(g.StoragePolicy)}};
  OJ detail{{"clientStatusInfo", clientStatus},
            {"generalInfo", general},
            {"progressInfo", OJ{{"reasonForJobDelay", d.ProgressInfo.ReasonForJobDelay}}}};
  return OJ{{"job", OJ{{"jobDetail", detail}}}};
}

}  // namespace commvaultV1132::api::endpoints
