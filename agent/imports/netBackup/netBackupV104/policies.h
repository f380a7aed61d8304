#pragma once
// Classic policies and protection plans as policy records: one per protected client or asset, or one with an
// empty asset name for a policy or plan that protects nothing.
#include <string>
#include <vector>

#include "imports/netBackup/netBackupV104/client.h"
#include "utils/records.h"

namespace netBackupV104 {

struct policyListData {
  std::string Id;
};
struct policyClient {
  std::string HostName;
};
// "data": {"attributes": {"policy": {...}}}
struct policyDetail {
  std::string PolicyName;
  std::vector<policyClient> Clients;
};
struct protectPlanListData {
  std::string Id;
  std::string WorkloadType;  // "attributes": {"workloadType"}
  std::string PolicyName;    // "attributes": {"policyDefinition": {"policy": {"policyName"}}}
};
struct protectPlanAssetListData {
  std::string Id;
  std::string DisplayName;  // "attributes": {"commonAssetAttributes": {"displayName"}}
};

template <typename T>
struct listResponse {
  std::vector<T> Data;
};

utils::Status FromJson(const utils::json::Node& j, policyListData& d);
utils::Status FromJson(const utils::json::Node& j, policyClient& c);
utils::Status FromJson(const utils::json::Node& j, policyDetail& d);
utils::Status FromJson(const utils::json::Node& j, protectPlanListData& d);
utils::Status FromJson(const utils::json::Node& j, protectPlanAssetListData& d);
template <typename T>
utils::Status FromJson(const utils::json::Node& j, listResponse<T>& r) {
  return utils::json::Read(j, "data", r.Data);
}

// One policy or plan with what it protects.
struct policyResponse {
  std::string Name;
  std::vector<std::string> Assets;
};

// The detail reply {"data": {"attributes": {"policy": ...}}} of one policy.
utils::Result<policyDetail> DecodePolicyDetail(const std::string& body);
// Policies first, then plans; one item per asset, or one with an empty asset name.
std::vector<utils::Policy> PolicyItems(const std::vector<policyResponse>& policies,
                                       const std::vector<policyResponse>& plans);

// The policy step: plans (with their assets), then classic policies (with their clients).
utils::Result<std::vector<utils::Policy>> GetPolicies(NetBackupClient& client);

}  // namespace netBackupV104
