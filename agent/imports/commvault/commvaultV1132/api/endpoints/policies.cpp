// Schedule policies and the clients or machines they protect, one pair per protected asset.
#include <optional>

#include "http/client.h"
#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "utils/pool.h"

namespace commvaultV1132::api::endpoints {

namespace {

// Builds pairs of a schedule policy's name and the name of an asset it protects, with an empty
// asset name where none is resolved. GetPolicies reads the listing, drops policies of other types,
// adds a pair with the name alone for those that need no lookup, and gives the rest to workers.
// Each worker reads the policy's details and follows every association to a plan, a client group,
// a subclient or directly to a client; a plan may lead on to subclients. A failed lookup at any
// step fails the whole run.
std::string Segment(int64_t id) { return http::PathSegmentEscape(std::to_string(id)); }

// The flags choose how much context an error gets: wrapRequest for a failed request, wrapParse for
// a reply that does not decode. debugText attaches the raw reply and has an effect only together
// with wrapParse.
template <typename T>
utils::Result<T> Get(ApiClient& client, const std::string& path, bool wrapRequest, bool wrapParse, bool debugText) {
  auto reply = client.Request(http::RequestConfig{.Method = "GET", .URL = path});
  if (!reply) return utils::Fail(wrapRequest ? utils::WrapErr(reply.error()) : reply.error());
  auto rec = utils::json::Decode<T>(*reply);
  if (!rec) {
    if (!wrapParse) return utils::Fail(rec.error());
    return utils::Fail(debugText ? utils::WrapErrWithDebug(rec.error(), *reply) : utils::WrapErr(rec.error()));
  }
  return rec;
}

}  // namespace

// A policy of any other type is left out entirely, without even a pair for its name.
bool isValidSchedulePolicy(const SchedulePolicy& p) {
  return p.Task.PolicyType == DataProtectionPolicyType || p.Task.PolicyType == AuxiliaryCopyPolicyType ||
         p.Task.PolicyType == BackupCopyPolicyType;
}

// These types also pass isValidSchedulePolicy, so copy policies are reported, but by name only and
// without a details request.
bool isCopyPolicy(const SchedulePolicy& p) {
  return p.Task.PolicyType == AuxiliaryCopyPolicyType || p.Task.PolicyType == BackupCopyPolicyType;
}

bool isIndexBackupSchedulePolicy(const SchedulePolicy& p) { return p.Task.TaskFlags.IsIndexBackup; }

// The order of the tests decides. A plan id other than 0 wins over everything else. A client group
// counts only without a subclient: with group 7 and subclient 3 the application id decides. Plan
// is returned only when PlanId is set, which lets policyWorker dereference it.
AssociationKind ClassifyAssociation(const SchedulePolicyAssociation& a) {
  if (a.PlanId && *a.PlanId != 0) return AssociationKind::Plan;
  if (a.ClientGroupId != 0 && a.SubclientId == 0) return AssociationKind::ClientGroup;
  if (a.ApplicationId == VirtualServerApplicationId) return AssociationKind::VirtualServer;
  return AssociationKind::Client;
}

// Gives at least one pair, so the policy is not lost. Only the first subclient is read. Without
// machine content its client name is used. Otherwise each child gives a pair: a machine by its
// display name, any other kind by the client name, which may therefore repeat.
std::vector<utils::Policy> PairsFromSubclient(const std::string& taskName, const SubclientResponse& reply) {
  if (reply.SubClientProperties.empty()) return {{taskName, ""}};
  const SubClient& sub = reply.SubClientProperties.front();
  const std::string& clientName = sub.SubClientEntity.ClientName;
  if (!sub.VmContent || sub.VmContent->Children.empty()) return {{taskName, clientName}};
  std::vector<utils::Policy> pairs;
  for (const auto& child : sub.VmContent->Children)
    pairs.push_back({taskName, child.Type == VmContentVMNameType ? child.DisplayName : clientName});
  return pairs;
}

utils::Result<schedulePoliciesResponse> EndpointApiClient::getSchedulePolicies() {
  return Get<schedulePoliciesResponse>(*apiClient, "SchedulePolicy", false, false, false);
}

utils::Result<SchedulePolicyDetails> EndpointApiClient::getSchedulePolicyDetails(int64_t taskId) {
  return Get<SchedulePolicyDetails>(*apiClient, "SchedulePolicy/" + Segment(taskId), true, true, true);
}

utils::Result<PlanAssociations> EndpointApiClient::getPlanAssociations(int64_t planId) {
  return Get<PlanAssociations>(*apiClient, "v2/Plan/" + Segment(planId) + "/AssociatedEntities", true, true, false);
}

utils::Result<ClientGroup> EndpointApiClient::getClientGroup(int64_t clientGroupId) {
  return Get<ClientGroup>(*apiClient, "ClientGroup/" + Segment(clientGroupId), false, false, false);
}

utils::Result<SubclientResponse> EndpointApiClient::getSubClient(int64_t subclientId) {
  return Get<SubclientResponse>(*apiClient, "Subclient/" + Segment(subclientId), true, true, false);
}

// A reply without an entity list gives the policy name alone, while a list that is present but
// empty gives no pair. Entities on virtual servers need a subclient request each, and one failure
// discards the pairs collected here.
utils::Result<std::vector<utils::Policy>> EndpointApiClient::resolvePolicyFromPlan(const SchedulePolicy& policy,
                                                                                   int64_t planId) {
  auto plan = getPlanAssociations(planId);
  if (!plan) return utils::Fail(plan.error());
  const std::string& name = policy.Task.TaskName;
  if (!plan->Entities) return std::vector<utils::Policy>{{name, ""}};
  std::vector<utils::Policy> pairs;
  for (const auto& e : *plan->Entities) {
    if (e.ApplicationId == VirtualServerApplicationId) {
      auto vm = resolvePolicyFromVirtualServer(policy, e.SubclientId);
      if (!vm) return utils::Fail(vm.error());
      pairs.insert(pairs.end(), vm->begin(), vm->end());
    } else {
      pairs.push_back({name, e.ClientName});
    }
  }
  return pairs;
}

// A group without clients gives no pair, so this association leaves no trace of the policy in the
// result.
utils::Result<std::vector<utils::Policy>> EndpointApiClient::resolvePolicyFromClientGroup(const SchedulePolicy& policy,
                                                                                          int64_t clientGroupId) {
  auto group = getClientGroup(clientGroupId);
  if (!group) return utils::Fail(group.error());
  std::vector<utils::Policy> pairs;
  for (const auto& c : group->ClientGroupDetail.AssociatedClients) pairs.push_back({policy.Task.TaskName, c.ClientName});
  return pairs;
}

utils::Result<std::vector<utils::Policy>> EndpointApiClient::resolvePolicyFromVirtualServer(
    const SchedulePolicy& policy, int64_t subclientId) {
  auto sub = getSubClient(subclientId);
  if (!sub) return utils::Fail(sub.error());
  return PairsFromSubclient(policy.Task.TaskName, *sub);
}

// Appends to the caller's vector, association by association, and stops at the first failure with
// the earlier pairs still in it. Missing associations give the policy name alone; an empty list
// gives nothing.
utils::Status EndpointApiClient::policyWorker(const SchedulePolicy& policy, std::vector<utils::Policy>& pairs) {
  auto details = getSchedulePolicyDetails(policy.Task.TaskId);
  if (!details) return utils::Fail(details.error());
  const auto& associations = details->TaskInfo.Associations;
  if (!associations) {
    pairs.push_back({policy.Task.TaskName, ""});
    return utils::Ok();
  }
  for (const auto& a : *associations) {
    utils::Result<std::vector<utils::Policy>> resolved;
    switch (ClassifyAssociation(a)) {
      case AssociationKind::Plan:
        resolved = resolvePolicyFromPlan(policy, *a.PlanId);
        break;
      case AssociationKind::ClientGroup:
        resolved = resolvePolicyFromClientGroup(policy, a.ClientGroupId);
        break;
      case AssociationKind::VirtualServer:
        resolved = resolvePolicyFromVirtualServer(policy, a.SubclientId);
        break;
      case AssociationKind::Client:
        // The association names the client itself, so no request is needed; a missing name becomes
        // an empty one.
        resolved = std::vector<utils::Policy>{{policy.Task.TaskName, a.ClientName.value_or("")}};
        break;
    }
    if (!resolved) return utils::Fail(resolved.error());
    pairs.insert(pairs.end(), resolved->begin(), resolved->end());
  }
  return utils::Ok();
}

// Pairs arrive as workers end, so their order need not follow the listing.
utils::Result<std::vector<utils::Policy>> EndpointApiClient::GetPolicies() {
  auto listing = getSchedulePolicies();
  if (!listing) return utils::Fail(listing.error());

  // A later failure replaces an earlier one.
  utils::WorkerGroup<utils::Policy> group(MaxWorkers, utils::KeepFailure::Last);
  for (const auto& policy : listing->TaskDetail) {
    if (!isValidSchedulePolicy(policy)) continue;
    if (policy.Task.AssociatedObjects == 0 || isCopyPolicy(policy) || isIndexBackupSchedulePolicy(policy)) {
      // Workers started earlier in this loop may already be adding pairs, so this one goes through
      // the group's sink too.
      group.sink().Add({policy.Task.TaskName, ""});
      continue;
    }
    // The policy is copied into the worker, so the worker does not rely on the loop variable.
    group.Run([this, policy](auto& sink) -> utils::Status {
      std::vector<utils::Policy> pairs;
      auto st = policyWorker(policy, pairs);
      // Pairs of associations resolved before a failure stay; the run fails anyway.
      sink.AddAll(std::move(pairs));
      return st;
    });
  }
  return group.Wait();
}

}  // namespace commvaultV1132::api::endpoints
