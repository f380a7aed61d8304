/*
 * Collects the assets of each job, cleans up their names and flattens the result into pairs of
 * policy and asset. Candidates enter through addPolicyAsset, keyed by job id;
 * getAssetsInsidePoliciesAndFormatPolicies then replaces assets that are really policy names and
 * drops duplicates, and PreparePolicy copies the pairs into shared records. resolveAssetName also
 * serves the session records, so both can name a host alike.
 */
#include "imports/veeam/veaamV12/policy.h"

#include <algorithm>
#include <set>
#include <utility>

#include <re2/re2.h>

#include "imports/veeam/veaamV12/enums/codes.h"
#include "imports/veeam/veaamV12/helpers/formatters.h"

namespace veaamV12 {

using enums::JobTypeEnum;

bool isTapeBackup(uint32_t t) { return t == JobTypeEnum.VmTapeBackup; }
bool isFileTape(uint32_t t) { return t == JobTypeEnum.FileTapeBackup; }
bool isTape(uint32_t t) { return isTapeBackup(t) || isFileTape(t); }
bool isNasBackup(uint32_t t) { return t == JobTypeEnum.NasBackup; }
// Compares the mapped word, so a code missing from the job-type table is no copy and also causes
// that table's warning.
bool isCopy(uint32_t t) { return helpers::GetJobType(t) == utils::JobTypeCopy; }
bool isShareType(uint32_t o) { return o == 2 || o == 3 || o == 5 || o == 8; }
bool isLocalhost(const std::string& name) { return name == "This server" || name == "localhost"; }
bool isWorker(uint32_t t) {
  return t == JobTypeEnum.SimpleBackupCopyPolicy || t == JobTypeEnum.StorageCopyPolicy ||
         t == JobTypeEnum.PluginBackupCopyPolicy;
}

std::string shareObjectTransformer(const std::string& objectName) {
  static const RE2 separators("(//|:)");
  static const RE2 path("/.*");
  std::string s = objectName;
  // The order matters: slashes are unified first, then the leading pair and colons go, and only
  // then is the path cut. \\srv\share\dir becomes //srv/share/dir, srv/share/dir and finally srv;
  // cutting first would leave nothing.
  std::replace(s.begin(), s.end(), '\\', '/');
  RE2::GlobalReplace(&s, separators, "");
  RE2::GlobalReplace(&s, path, "");
  return s;
}

std::string resolveAssetName(uint32_t jobType, uint32_t objType, const std::string& assetName,
                             const std::string& hostName, const std::string& mainHost) {
  std::string name = assetName;
  if (isShareType(objType) && (isCopy(jobType) || isNasBackup(jobType) || isTape(jobType)))
    name = shareObjectTransformer(hostName.empty() ? assetName : hostName);
  // Tested after the cut, so a share such as localhost:/export also ends up as mainHost.
  return isLocalhost(name) ? mainHost : name;
}

void addPolicyAsset(std::map<std::string, policyMap>& policies, const std::string& jobId, uint32_t jobType,
                    const std::string& policyName, const std::string& candidate) {
  auto it = policies.find(jobId);
  // The first call for a job fixes its type and name. An empty candidate still creates the entry,
  // which keeps a job without assets in the output.
  if (it == policies.end()) it = policies.emplace(jobId, policyMap{jobType, policyName, {}}).first;
  auto& assets = it->second.AssetName;
  if (!candidate.empty() && std::find(assets.begin(), assets.end(), candidate) == assets.end())
    assets.push_back(candidate);
}

std::vector<policyItem> getAssetsInsidePoliciesAndFormatPolicies(const std::map<std::string, policyMap>& policies) {
  std::vector<policyItem> items;
  for (const auto& [id, p] : policies) {
    if (p.AssetName.empty()) {
      items.push_back({p.PolicyName, ""});
      continue;
    }
    for (const auto& asset : p.AssetName) {
      bool named = false;
      // An asset that equals a policy name is replaced by that policy's assets: if Copy holds
      // Daily and Daily holds vm1, the pair is Copy and vm1. This goes one level deep, so policies
      // naming each other cannot loop. There is no early exit, as several jobs may share a name.
      for (const auto& [qid, q] : policies) {
        if (q.PolicyName != asset) continue;
        named = true;
        for (const auto& x : q.AssetName) items.push_back({p.PolicyName, x});
      }
      if (!named) items.push_back({p.PolicyName, asset});
    }
  }
  // Needed because an expanded policy can bring in an asset that is also listed directly.
  return removeDuplicatesFromPolicy(items);
}

std::vector<policyItem> removeDuplicatesFromPolicy(const std::vector<policyItem>& items) {
  std::vector<policyItem> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& i : items)
    if (seen.insert({i.PolicyName, i.AssetName}).second) out.push_back(i);
  return out;
}

std::vector<utils::Policy> PreparePolicy::ProcessPolicies(const std::vector<policyItem>& items) {
  std::vector<utils::Policy> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.PolicyName, i.AssetName});
  return out;
}

}  // namespace veaamV12
