// Protection plans with the resources they are applied to, as policy pairs.
#include "http/client.h"
#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"

namespace acronisV1::api::endpoints {

utils::Result<std::pair<std::string, std::string>> EndpointApiClient::FindResource(const std::string& resourceId) {
  std::string failedBody;
  // The id comes from a reply: one path segment, whatever it holds.
  auto body = apiClient->Request({.Method = "GET", .URL = ResourcesPath + http::PathSegmentEscape(resourceId)},
                                 &failedBody);
  if (!body) {
    if (!body.error().status()) return utils::Fail(utils::WrapErr(body.error()));  // no reply at all
    auto refusal = utils::json::Decode<ResourceErrorResponse>(failedBody);
    if (!refusal) return utils::Fail(utils::WrapErrWithDebug(refusal.error(), failedBody));
    if (refusal->Code == "ResourceNotFound") return std::pair<std::string, std::string>{};
    return utils::Fail(utils::WrapErr(body.error()));
  }
  auto resource = utils::json::Decode<ResourceResponse>(*body);
  if (!resource) return utils::Fail(utils::WrapErrWithDebug(resource.error(), *body));
  return std::pair{resource->Id, resource->Name};
}

utils::Result<std::vector<utils::Policy>> EndpointApiClient::GetPolicies() {
  std::vector<utils::Policy> policies;
  std::map<std::string, std::string> names;  // resource id -> name, for this run; empty names are asked again
  Query query{{"limit", {PageLimit}}, {"parent_ids", {""}}, {"include_applied_context", {"true"}}};
  auto st = apiClient->Paginate(PoliciesPath, query, [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
    auto page = utils::json::Decode<PolicyResponse>(body);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), body));
    for (const auto& entry : page->Items) {
      // An entry without a plan names nothing to pair its resources with.
      if (entry.Policy.empty() || !entry.Context) continue;
      const std::string& plan = entry.Policy.front().Name;
      for (const auto& id : entry.Context->Items) {
        auto cached = names.find(id);
        if (cached == names.end() || cached->second.empty()) {
          auto found = FindResource(id);
          if (!found) return utils::Fail(utils::WrapErr(found.error()));
          cached = names.insert_or_assign(id, found->second).first;
        }
        policies.push_back({plan, cached->second});
      }
    }
    return page->Paging;
  });
  if (!st) return utils::Fail(utils::WrapErrWithDebug(st.error(), query));
  return policies;
}

}  // namespace acronisV1::api::endpoints
