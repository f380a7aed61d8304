/*
 * Collects policy records over the NetBackup REST API. GetPolicies lists the protection plans and
 * fetches the assets of each, then lists the classic policies and fetches the detail of each, and
 * PolicyItems flattens both results into records. FetchList gathers the pages of a list and RunAll
 * spreads the requests per item over a worker group, whose tasks all share the caller's client.
 * Each stage waits for the one before it, and an error in any stage ends the run without records.
 * The FromJson overloads and DecodePolicyDetail turn replies into structs.
 */
#include "imports/netBackup/netBackupV104/policies.h"

#include <fmt/format.h>

#include "http/client.h"
#include "utils/codes.h"
#include "utils/pool.h"

namespace netBackupV104 {

using utils::json::Json;
using utils::json::Node;
using utils::json::Read;

namespace {

// The object at a chain of keys; a missing Node when a key is missing or null, an error when one is no object.
utils::Result<Node> Path(const Node& j, std::initializer_list<const char*> keys) {
  Node at = j;
  for (const char* k : keys) {
    // The type is checked before each step down but not after the last one, so the value returned
    // may be of any type and callers check it themselves.
    if (!at.is_object()) return utils::Fail(utils::json::TypeError(at, "object", k));
    at = utils::json::Find(at, k);
    // With the keys data and attributes, {"data": null} ends here as missing, while {"data": 5}
    // fails on the next round because 5 is no object.
    if (at.is_null()) return Node();
  }
  return at;
}

// A missing path is no error and leaves out as it was, so a plan without a policyDefinition keeps
// an empty PolicyName. A value of the wrong type on the way is an error.
template <typename T>
utils::Status ReadAt(const Node& j, std::initializer_list<const char*> keys, const char* key, T& out) {
  auto at = Path(j, keys);
  if (!at) return utils::Fail(at.error());
  if (!*at) return utils::Ok();
  if (!(*at)->is_object()) return utils::Fail(utils::json::TypeError(**at, "object", key));
  return Read(**at, key, out);
}

// All pages of a list endpoint into items.
template <typename T>
utils::Result<std::vector<T>> FetchList(NetBackupClient& client, const std::string& path, Params params) {
  std::vector<T> items;
  // The callback runs per page and adds that page's raw body to a parse or decode error. If one
  // page fails, the items of earlier pages are dropped and only the error is returned.
  auto st = client.getDataPaginatedWithCursor(path, params, [&](const std::string& body,
                                                              const utils::Result<utils::json::Document>& parsed) -> utils::Status {
    if (!parsed) return utils::Fail(utils::WrapErrWithDebug(parsed.error(), body));
    auto page = FromParsed<listResponse<T>>(parsed->Root());
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), body));
    for (auto& item : page->Data) items.push_back(std::move(item));
    return utils::Ok();
  });
  if (!st) return utils::Fail(utils::WrapErr(st.error()));
  return items;
}

utils::Result<policyResponse> processSinglePolicy(NetBackupClient& client, const std::string& id) {
  auto body = client.makeRequestGet("/config/policies/" + http::PathSegmentEscape(id), {});
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto detail = DecodePolicyDetail(*body);
  if (!detail) return utils::Fail(utils::WrapErrWithDebug(detail.error(), *body));
  // The name comes from the detail reply, since the list item carries just the id.
  policyResponse r{detail->PolicyName, {}};
  for (const auto& c : detail->Clients) r.Assets.push_back(c.HostName);
  return r;
}

utils::Result<policyResponse> processSingleProtectPlan(NetBackupClient& client, const protectPlanListData& plan) {
  // The workload type becomes one segment of the path, so it is lowercased and then escaped.
  const std::string path =
      "/asset-service/workloads/" + http::PathSegmentEscape(utils::ToLowerASCII(plan.WorkloadType)) + "/assets";
  // The any(...) filter matches an asset when at least one of its protection entries has this
  // plan's id, so an asset under two plans can appear in both.
  auto assets = FetchList<protectPlanAssetListData>(
      client, path,
      {{"filter", fmt::format("commonAssetAttributes/activeProtection/protectionDetailsList/any(s:s/sloId eq '{}')",
                              plan.Id)}});
  if (!assets) return utils::Fail(assets.error());
  policyResponse r{plan.PolicyName, {}};
  for (const auto& a : *assets) r.Assets.push_back(a.DisplayName);
  return r;
}

// One task per item on a fixed group of workers; every task runs, the last failure is kept.
template <typename Item, typename F>
utils::Result<std::vector<policyResponse>> RunAll(const std::vector<Item>& items, F one) {
  utils::WorkerGroup<policyResponse> group(Workers, utils::KeepFailure::Last);
  for (const auto& item : items)
    group.Run([&one, item](auto& sink) -> utils::Status {
      auto r = one(item);
      if (!r) return utils::Fail(r.error());
      sink.Add(std::move(*r));
      return utils::Ok();
    });
  return group.Wait();
}

}  // namespace

utils::Status FromJson(const Node& j, policyListData& d) { return Read(j, "id", d.Id); }

utils::Status FromJson(const Node& j, policyClient& c) { return Read(j, "hostName", c.HostName); }

utils::Status FromJson(const Node& j, policyDetail& d) {
  // The reads in the braces all run before All is called, so a failure in the first does not stop
  // the second.
  return utils::json::All({Read(j, "policyName", d.PolicyName), Read(j, "clients", d.Clients)});
}

utils::Status FromJson(const Node& j, protectPlanListData& d) {
  // The three fields sit at different depths: id at the top, workloadType under attributes, and
  // policyName two objects further down.
  return utils::json::All({Read(j, "id", d.Id), ReadAt(j, {"attributes"}, "workloadType", d.WorkloadType),
                           ReadAt(j, {"attributes", "policyDefinition", "policy"}, "policyName", d.PolicyName)});
}

utils::Status FromJson(const Node& j, protectPlanAssetListData& d) {
  return utils::json::All(
      {Read(j, "id", d.Id), ReadAt(j, {"attributes", "commonAssetAttributes"}, "displayName", d.DisplayName)});
}

utils::Result<policyDetail> DecodePolicyDetail(const std::string& body) {
  auto doc = utils::json::Document::Parse(body);
  if (!doc) return utils::Fail(doc.error());
  const Node j = doc->Root();
  policyDetail d;
  // A null body, or a reply without data, attributes or policy, gives an empty detail and no
  // error. The policy then ends up as one record with an empty name and an empty asset.
  if (j.is_null()) return d;
  if (!j.is_object()) return utils::Fail(utils::json::TypeError(j, "object", "value"));
  auto at = Path(j, {"data", "attributes", "policy"});
  if (!at) return utils::Fail(at.error());
  if (!*at) return d;
  // Path does not check the type of the last value, so a reply such as {"data": {"attributes":
  // {"policy": 3}}} is rejected here.
  if (!(*at)->is_object()) return utils::Fail(utils::json::TypeError(**at, "object", "policy"));
  if (auto st = FromJson(**at, d); !st) return utils::Fail(st.error());
  return d;
}

std::vector<utils::Policy> PolicyItems(const std::vector<policyResponse>& policies,
                                       const std::vector<policyResponse>& plans) {
  std::vector<utils::Policy> out;
  // Policy A with assets h1 and h2 and plan B without assets give (A, h1), (A, h2) and (B, "").
  // Equal pairs are not merged.
  for (const auto* list : {&policies, &plans})
    for (const auto& p : *list) {
      if (p.Assets.empty()) out.push_back({p.Name, ""});
      for (const auto& a : p.Assets) out.push_back({p.Name, a});
    }
  return out;
}

utils::Result<std::vector<utils::Policy>> GetPolicies(NetBackupClient& client) {
  auto plans = FetchList<protectPlanListData>(client, "/servicecatalog/slos", {});
  if (!plans) return utils::Fail(plans.error());
  // RunAll returns only after its tasks have finished, so capturing client by reference is enough.
  auto planResults = RunAll(*plans, [&](const protectPlanListData& p) { return processSingleProtectPlan(client, p); });
  if (!planResults) return utils::Fail(planResults.error());

  // The filter keeps policies whose autoManagedType is 0 and leaves out the Deployment type, so no
  // detail request is made for the others.
  auto policies = FetchList<policyListData>(
      client, "/config/policies", {{"filter", "(autoManagedType eq 0) and (policyType ne 'Deployment')"}});
  if (!policies) return utils::Fail(policies.error());
  auto policyResults = RunAll(*policies, [&](const policyListData& p) { return processSinglePolicy(client, p.Id); });
  if (!policyResults) return utils::Fail(policyResults.error());

  // Plans are fetched first, but the classic policies come first in the output.
  return PolicyItems(*policyResults, *planResults);
}

}  // namespace netBackupV104
