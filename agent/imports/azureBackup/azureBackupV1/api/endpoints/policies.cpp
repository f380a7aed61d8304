#include "imports/azureBackup/azureBackupV1/api/endpoints/endpoints.h"
#include "utils/convert.h"

namespace azureBackupV1::api::endpoints {

std::string getAssetName(const assetProperties& p) {
  // A path names a disk or share, not the machine; without a computer name the path is all there is.
  if (utils::IsDirectoryPath(p.FriendlyName) && p.ComputerName && !p.ComputerName->empty()) return *p.ComputerName;
  return p.FriendlyName;
}

std::string getPolicyName(const assetProperties& p) {
  if (p.PolicyName) return *p.PolicyName;
  const std::string& id = p.PolicyId.value_or("");
  auto slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

void processAsset(VaultTree& tree, const assetResponse& item, const std::string& group, const std::string& vault) {
  auto& policies = tree[group][vault][getAssetName(item.Properties)];
  if (item.Properties.PolicyName || item.Properties.PolicyId) policies[getPolicyName(item.Properties)] = {};
}

void updatePolicyAssets(VaultTree& tree, PolicyAssets& policies, const policyResponse& policy,
                        const std::string& group, const std::string& vault) {
  auto& assetsOfPolicy = policies[policy.Name];
  auto g = tree.find(group);
  if (g == tree.end()) return;
  auto v = g->second.find(vault);
  if (v == g->second.end()) return;
  for (auto& [asset, named] : v->second) {
    auto p = named.find(policy.Name);
    if (p == named.end()) continue;
    p->second = policy;
    assetsOfPolicy.push_back(asset);
  }
}

std::vector<policyItem> convertToPolicyItems(const PolicyAssets& policies) {
  std::vector<policyItem> out;
  for (const auto& [name, assets] : policies) {
    if (assets.empty()) out.push_back({name, ""});
    for (const auto& a : assets) out.push_back({name, a});
  }
  return out;
}

bool enrichJobDetailWithPolicy(const VaultTree& tree, const std::string& group, const std::string& vault,
                               jobSessionDetailResponse& detail) {
  auto g = tree.find(group);
  if (g == tree.end()) return false;
  auto v = g->second.find(vault);
  if (v == g->second.end()) return false;
  auto a = v->second.find(detail.Properties.EntityFriendlyName);
  if (a == v->second.end() || a->second.empty()) return false;
  const policyResponse& policy = a->second.begin()->second;
  detail.PolicyName = policy.Name;
  detail.Retention = getRetentionInfo(policy);
  return true;
}

bool assetKnownAnywhere(const VaultTree& tree, const std::string& assetName) {
  for (const auto& [group, vaults] : tree)
    for (const auto& [vault, assets] : vaults)
      if (auto a = assets.find(assetName); a != assets.end() && !a->second.empty()) return true;
  return false;
}

std::vector<utils::Policy> ProcessPolicies(const std::vector<policyItem>& items) {
  std::vector<utils::Policy> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.PolicyName, i.AssetName});
  return out;
}

}  // namespace azureBackupV1::api::endpoints
