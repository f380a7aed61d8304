/*
 * Builds the registry of workload clients and runs queries against it. The window and policy
 * queries walk the map in key order and append the records of one workload after another to a
 * single list; on the first error they return it and drop what was collected so far. Lookups by
 * key go through Find to one workload instead. The handler and its workloads are built around the
 * same ApiClient pointer.
 */
#include "imports/druva/druvaV1/api/handlers/handlers.h"

#include <fmt/format.h>

#include "imports/druva/druvaV1/api/endpoints/azure/azure.h"
#include "imports/druva/druvaV1/api/endpoints/fileserver/fileserver.h"
#include "imports/druva/druvaV1/api/endpoints/hyperv/hyperv.h"
#include "imports/druva/druvaV1/api/endpoints/nas/nas.h"
#include "imports/druva/druvaV1/api/endpoints/nutanix/nutanix.h"
#include "imports/druva/druvaV1/api/endpoints/oracledtc/oracledtc.h"
#include "imports/druva/druvaV1/api/endpoints/sqlserver/sqlserver.h"
#include "imports/druva/druvaV1/api/endpoints/vmware/vmware.h"

namespace druvaV1::api::handlers {

std::shared_ptr<ApiHandler> GetApiHandler(std::shared_ptr<ApiClient> apiClient) {
  auto h = std::make_shared<ApiHandler>();
  h->apiClient = apiClient;
  // The keys are the texts the workloads declare for themselves, and kept rows are matched against
  // them later through Find. std::map keeps the first of two equal keys and drops the later one,
  // so a new workload needs a key of its own.
  h->endpoints = {
      {endpoints::azure::Endpoint, endpoints::azure::GetEndpointApiClient(apiClient)},
      {endpoints::fileserver::Keys.endpoint, endpoints::fileserver::GetEndpointApiClient(apiClient)},
      {endpoints::hyperv::Keys.endpoint, endpoints::hyperv::GetEndpointApiClient(apiClient)},
      {endpoints::nas::Keys.endpoint, endpoints::nas::GetEndpointApiClient(apiClient)},
      {endpoints::nutanix::Keys.endpoint, endpoints::nutanix::GetEndpointApiClient(apiClient)},
      {endpoints::oracledtc::Keys.endpoint, endpoints::oracledtc::GetEndpointApiClient(apiClient)},
      {endpoints::sqlserver::Keys.endpoint, endpoints::sqlserver::GetEndpointApiClient(apiClient)},
      {endpoints::vmware::Keys.endpoint, endpoints::vmware::GetEndpointApiClient(apiClient)},
  };
  return h;
}

// Type "HyperV", name "P" and backupset "bs" give "HyperV|P|bs". An empty part still keeps its
// separator.
std::string ResolvePolicyName(const Policy& policy) {
  return fmt::format("{}|{}|{}", policy.PolicyType, policy.PolicyName, policy.BackupsetName);
}

utils::Result<std::pair<std::string, std::string>> ApiHandler::boundsFor(const std::string& key,
                                                                         const std::string& start,
                                                                         const std::string& end) const {
  // Other workloads get the texts as they came, without parsing them here.
  if (key != endpoints::azure::Endpoint) return std::pair{start, end};
  auto from = apiClient->ConvertApiDateToTimestamp(start, false);
  if (!from) return utils::Fail(from.error());
  auto to = apiClient->ConvertApiDateToTimestamp(end, false);
  if (!to) return utils::Fail(to.error());
  // "2024-05-01T00:00:00Z" becomes "1714521600". The numbers go back to text because the workload
  // interface takes both bounds as strings.
  return std::pair{std::to_string(*from), std::to_string(*to)};
}

utils::Result<std::vector<JobSession>> ApiHandler::GetJobSessions(const std::string& start, const std::string& end) {
  std::vector<JobSession> out;
  for (const auto& [key, workload] : endpoints) {
    // Worked out per workload, so an unreadable date is noticed when the loop reaches "azurevm";
    // "ahv" sorts before it and has been asked by then.
    auto bounds = boundsFor(key, start, end);
    if (!bounds) return utils::Fail(bounds.error());
    auto list = workload->GetJobSessions(bounds->first, bounds->second);
    if (!list) return utils::Fail(list.error());
    out.insert(out.end(), list->begin(), list->end());
  }
  return out;
}

utils::Result<std::vector<Restore>> ApiHandler::GetRestores(const std::string& start, const std::string& end) {
  std::vector<Restore> out;
  for (const auto& [key, workload] : endpoints) {
    auto bounds = boundsFor(key, start, end);
    if (!bounds) return utils::Fail(bounds.error());
    auto list = workload->GetRestores(bounds->first, bounds->second);
    if (!list) return utils::Fail(list.error());
    out.insert(out.end(), list->begin(), list->end());
  }
  return out;
}

utils::Result<std::vector<Policy>> ApiHandler::GetPolicies() {
  std::vector<Policy> out;
  for (const auto& [key, workload] : endpoints) {
    auto list = workload->GetPolicies();
    if (!list) return utils::Fail(list.error());
    out.insert(out.end(), list->begin(), list->end());
  }
  // Done in place on the joined list, so the name has one form for all workloads and replaces
  // whatever a workload put there.
  for (auto& p : out) p.PolicyFullName = ResolvePolicyName(p);
  return out;
}

std::shared_ptr<endpoints::EndpointApiInterface> ApiHandler::Find(const std::string& key) const {
  // Uses find because operator[] would add a null workload for an unknown key, which the fan-out
  // loops would then call.
  auto it = endpoints.find(key);
  return it == endpoints.end() ? nullptr : it->second;
}

utils::Result<JobSession> ApiHandler::FindJobSession(const std::string& key,
                                                     const endpoints::FindJobSessionParams& params) {
  // The params go on as given: boundsFor is not applied here, not even for "azurevm".
  auto w = Find(key);
  if (!w) return utils::Failf("no workload is registered under \"{}\"", key);
  return w->FindJobSession(params);
}

utils::Result<Restore> ApiHandler::FindRestore(const std::string& key, const endpoints::FindRestoreParams& params) {
  auto w = Find(key);
  // An unknown key becomes an error that names it, so the null from Find is not dereferenced.
  if (!w) return utils::Failf("no workload is registered under \"{}\"", key);
  return w->FindRestore(params);
}

}  // namespace druvaV1::api::handlers
