// List replies and job details of the Azure Backup importer: the list decoder, its items read as resource groups,
// vaults, protected items, policies and jobs (as the client reads each page), the vault tree built from them,
// and the job details decoded and converted to job sessions and restores.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/azureBackup/azureBackupV1/api/client.h"
#include "imports/azureBackup/azureBackupV1/api/endpoints/endpoints.h"
#include "utils/json.h"
#include "variables/variables.h"

using namespace azureBackupV1::api;
using namespace azureBackupV1::api::endpoints;

namespace {

// One page's items as the client reads them: all or nothing.
template <typename T>
std::vector<T> Items(const std::vector<utils::json::Json>& items) {
  std::vector<T> out;
  for (const auto& item : items) {
    T t{};
    if (!item.is_null())
      if (!utils::json::ReadValue(item, t, "value")) return {};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto page = utils::json::Decode<ListReply>(body);
  if (page) {
    VaultTree tree;
    for (const auto& g : Items<NamedResponse>(page->Value)) tree[g.Name];
    tree["rg"]["vault"];
    for (const auto& v : Items<NamedResponse>(page->Value)) tree["rg"][v.Name];
    (void)VaultPath("rg", "vault");
    for (const auto& a : Items<assetResponse>(page->Value)) {
      (void)getAssetName(a.Properties);
      (void)getPolicyName(a.Properties);
      processAsset(tree, a, "rg", "vault");
    }
    PolicyAssets policies;
    for (const auto& p : Items<policyResponse>(page->Value)) {
      (void)getRetentionInfo(p);
      updatePolicyAssets(tree, policies, p, "rg", "vault");
    }
    (void)ProcessPolicies(convertToPolicyItems(policies));

    std::vector<jobSessionItem> sessions;
    std::vector<restoreItem> restores;
    auto convert = [&](jobSessionDetailResponse& detail) {
      (void)enrichJobDetailWithPolicy(tree, "rg", "vault", detail);
      (void)determineJobLevel(detail.Properties.PropertyBagValue);
      if (auto s = processJobSession(detail); s && *s) sessions.push_back(**s);
      if (auto r = processRestore(detail); r && *r) restores.push_back(**r);
    };
    for (auto& job : Items<jobSessionResponse>(page->Value)) {
      job.ResourceGroup = "rg";
      job.Vault = "vault";
      (void)assetKnownAnywhere(tree, job.EntityFriendlyName);
      auto failed = createFailedJobSession(job);
      convert(failed);
    }
    // Each item also as the detail reply of its job.
    for (const auto& item : page->Value)
      if (auto detail = utils::json::Decode<jobSessionDetailResponse>(utils::json::Compact(item))) convert(*detail);
    if (auto detail = utils::json::Decode<jobSessionDetailResponse>(body)) convert(*detail);
    (void)ProcessJobSessions(sessions);
    (void)ProcessRestores(restores);
  }
  (void)getRetentionMultiplier(body);
  (void)JobFilter(body, body, "Backup");
  variables::LogStack.clear();
  return 0;
}
