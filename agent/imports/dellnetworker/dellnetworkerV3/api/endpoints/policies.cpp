// Protection policies with the assets of their protection groups, and the restore jobs of the window.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "http/client.h"
#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"
#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/request.h"
#include "utils/pool.h"

namespace dellnetworkerV3::api::endpoints {

// ---- requests -----------------------------------------------------------------------------------------------

utils::Result<ProtectionGroup> EndpointApiClient::FindProtectionGroup(const std::string& name) const {
  // The name comes from a reply: one path segment, whatever it holds.
  return getDecoded<ProtectionGroup>(apiClient, "protectiongroups/" + http::PathSegmentEscape(name));
}

// The name is part of a query value here, not of the path, so it is not escaped as a path segment
// the way FindProtectionGroup does it.
utils::Result<ClientsResponse> EndpointApiClient::GetProtectionGroupClients(const std::string& name) const {
  return getDecoded<ClientsResponse>(apiClient, "clients", Query{{"q", {"protectionGroups:" + name}}});
}

// One request covers all ids: u1 and u2 give "uuid:u1,u2". An empty list would leave a bare
// "uuid:", which is why getAssetsFromProtectionGroup returns before calling this without ids.
utils::Result<VMsResponse> EndpointApiClient::GetVMs(const std::vector<std::string>& uuids) const {
  std::string q = fmt::format("uuid:{}", fmt::join(uuids, ","));
  return getDecoded<VMsResponse>(apiClient, "vmware/vms", Query{{"q", {q}}});
}

// Same form as GetVMs, but by name, and again the caller makes sure the list is not empty.
utils::Result<NASDevicesResponse> EndpointApiClient::GetNASDevices(const std::vector<std::string>& workItems) const {
  std::string q = fmt::format("name:{}", fmt::join(workItems, ","));
  return getDecoded<NASDevicesResponse>(apiClient, "nasdevices", Query{{"q", {q}}});
}

// The type decides which list is asked, with at most one request per group. The comparison is
// exact, so "client" or another unlisted type gives no assets and no error.
utils::Result<std::vector<std::string>> EndpointApiClient::getAssetsFromProtectionGroup(
    const ProtectionGroup& group) const {
  std::vector<std::string> assets;
  if (group.WorkItemType == "Client") {
    // Absent and empty differ here: an empty list means no clients and saves the request, while a
    // group without the field is still looked up by name.
    if (group.WorkItems && group.WorkItems->empty()) return assets;
    auto clients = GetProtectionGroupClients(group.Name);
    if (!clients) return utils::Fail(clients.error());
    for (const auto& c : clients->Clients) assets.push_back(c.Hostname);
  } else if (group.WorkItemType == "VMware") {
    if (!group.VmwareWorkItemSelection || group.VmwareWorkItemSelection->VmUuids.empty()) return assets;
    auto vms = GetVMs(group.VmwareWorkItemSelection->VmUuids);
    if (!vms) return utils::Fail(vms.error());
    for (const auto& vm : vms->Vms) assets.push_back(vm.Hostname);
  } else if (group.WorkItemType == "NASDevice") {
    // Unlike for clients, an absent list also ends here, because the query is built from the items
    // themselves.
    if (!group.WorkItems || group.WorkItems->empty()) return assets;
    auto devices = GetNASDevices(*group.WorkItems);
    if (!devices) return utils::Fail(devices.error());
    for (const auto& d : devices->NasDevices) assets.push_back(d.Name);
  }
  return assets;
}

// ---- converters ---------------------------------------------------------------------------------------------

std::vector<utils::Policy> workflowPolicies(const std::string& policyName, const Workflow& workflow,
                                            const std::vector<std::string>& assets) {
  std::vector<utils::Policy> out;
  for (const auto& action : workflow.Actions) {
    // Only actions with backup or clone data give records; a probe, for example, is skipped.
    if (!action.ActionSpecificData.Backup && !action.ActionSpecificData.Clone) continue;
    std::string name = parsePolicyName(policyName, workflow.Name, action.Name);
    // Without assets the action still gets one record with an empty asset, so it does not vanish
    // from the list. The loop below then adds nothing.
    if (assets.empty()) out.push_back({name, ""});
    for (const auto& a : assets) out.push_back({name, a});
  }
  return out;
}

// Sizes are summed in bytes: 10 KB and 3000 without a unit give "13240", and a session without a
// size adds nothing. A sum beyond 64 bits or an unreadable start or end date fails the job's
// record.
utils::Result<utils::RestoreEvidence> restoreFromJob(const ApiClient& client, const Job& job,
                                                     const std::vector<Session>& sessions) {
  int64_t size = 0;
  for (const auto& s : sessions)
    if (s.Size)
      if (auto st = addSize(size, *s.Size); !st) return utils::Fail(st.error());
  auto start = client.ConvertApiDateToTimestamp(job.StartTime, true);
  if (!start) return utils::Fail(start.error());
  auto end = client.ConvertApiDateToTimestamp(job.EndTime, true);
  if (!end) return utils::Fail(end.error());
  return utils::RestoreEvidence{.SessionId = std::to_string(job.Id), .StartTime = *start, .EndTime = *end,
                                .Status = getJobStatus(job), .Size = std::to_string(size)};
}

// ---- list reads ---------------------------------------------------------------------------------------------

utils::Result<std::vector<utils::Policy>> EndpointApiClient::GetPolicies() const {
  // This list's own failures reach the run as they are.
  ApiClient copy = apiClient;
  // Request and Decode are called directly, not through getDecoded, and their errors are handed on
  // unchanged.
  auto reply = copy.Request({.Method = "GET", .URL = "protectionpolicies"});
  if (!reply) return utils::Fail(reply.error());
  auto policies = utils::json::Decode<PolicyResponse>(*reply);
  if (!policies) return utils::Fail(policies.error());

  // The worker limit also bounds the requests in flight, because each task below sends its own
  // requests one after another.
  utils::WorkerGroup<utils::Policy> group(MaxWorkers, utils::KeepFailure::Last);
  for (const auto& policy : policies->ProtectionPolicies) {
    // The task holds its own copy of the policy. A failed group or asset lookup ends the task for
    // this policy, including its remaining workflows.
    group.Run([this, policy](auto& sink) -> utils::Status {
      for (const auto& workflow : policy.Workflows) {
        std::vector<std::string> assets;
        for (const auto& name : workflow.ProtectionGroups) {
          auto pg = FindProtectionGroup(name);
          if (!pg) return utils::Fail(pg.error());
          auto found = getAssetsFromProtectionGroup(*pg);
          if (!found) return utils::Fail(found.error());
          // Duplicates stay: a host found through two protection groups of a workflow gives two
          // records per action.
          assets.insert(assets.end(), found->begin(), found->end());
        }
        // Added per workflow, once the assets of all its groups are known, since every qualifying
        // action is paired with each of them.
        sink.AddAll(workflowPolicies(policy.Name, workflow, assets));
      }
      return utils::Ok();
    });
  }
  return group.Wait();
}

// Each job of the reply becomes a record, whatever its type; there is no type check here as there
// is for job sessions. The sessions are read with one request per job inside the worker group, and
// a failed read or conversion is returned as that task's failure.
utils::Result<std::vector<utils::RestoreEvidence>> EndpointApiClient::GetRestores(const std::string& start,
                                                                                 const std::string& end) const {
  auto jobs = getDecoded<JobsResponse>(apiClient, "jobs", Query{{"q", {JobsFilter(start, end, true)}}});
  if (!jobs) return utils::Fail(jobs.error());
  utils::WorkerGroup<utils::RestoreEvidence> group(MaxWorkers, utils::KeepFailure::Last);
  for (const auto& job : jobs->Jobs) {
    group.Run([this, job](auto& sink) -> utils::Status {
      auto sessions = getRecoveringSessions(job.Id);
      if (!sessions) return utils::Fail(sessions.error());
      auto r = restoreFromJob(apiClient, job, sessions->Sessions);
      if (!r) return utils::Fail(r.error());
      sink.Add(std::move(*r));
      return utils::Ok();
    });
  }
  return group.Wait();
}

}  // namespace dellnetworkerV3::api::endpoints
