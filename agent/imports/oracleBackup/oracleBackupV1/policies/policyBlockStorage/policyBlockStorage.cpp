/*
 * Collects the volume backup policies first, then walks volumes, boot volumes and volume groups
 * and joins each asset's assignments to those policies by id. The policy list has to be complete
 * before the walk starts, because an assignment whose policy id is not in it yields no pair. A
 * failure to create the client or to fetch policies ends the run with an error, whereas a failure
 * on the asset side only leaves pairs out.
 */
#include "imports/oracleBackup/oracleBackupV1/policies/policyBlockStorage/policyBlockStorage.h"

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"

namespace oracleBackupV1::policies::policyBlockStorage {

// The id keeps two policies with the same display name apart. The database backup pairs use this
// function too, so a change of format reaches both families.
std::string PolicyName(const std::string& displayName, const std::string& id) {
  return displayName + " (" + id + ")";
}

// Compares ids exactly, including case. The result points into the caller's vector, so it is valid
// only while that vector lives and is not resized; null means no match.
const api::VolumeBackupPolicy* findPolicyByID(const std::vector<api::VolumeBackupPolicy>& policies,
                                              const std::string& policyId) {
  for (const auto& p : policies)
    if (p.id == policyId) return &p;
  return nullptr;
}

std::vector<types::PolicyItem> PairsOf(const api::Asset& asset, const std::vector<api::PolicyAssignment>& assignments,
                                       const std::vector<api::VolumeBackupPolicy>& policies) {
  std::vector<types::PolicyItem> out;
  // Pairs come out in the order of the assignments. With policies p1 and p2, the assignments p2,
  // missing, p1 give the pair of p2, then that of p1.
  for (const auto& a : assignments)
    if (const auto* p = findPolicyByID(policies, a.policyId)) out.push_back({PolicyName(p->displayName, p->id), asset.displayName});
  return out;
}

namespace {

utils::Result<std::vector<api::PolicyAssignment>> getBackupPolicyAssignments(const api::ServiceClient& bsc,
                                                                             const std::string& assetId) {
  return oracleBackup::http::FetchDataWithoutCompartment<api::PolicyAssignment>(
      [&](const std::string& page) -> utils::Result<oracleBackup::http::PageResult<api::PolicyAssignment>> {
        api::Query q{{"assetId", {assetId}}};
        // An empty token stands for the first page, so the parameter is left out then.
        if (!page.empty()) q["page"] = {page};
        auto r = bsc.Get("/volumeBackupPolicyAssignments", q);
        if (!r) return utils::Fail(utils::Wrapf(r.error(), "error getting policy assignments: {}"));
        auto items = api::DecodeList<api::PolicyAssignment>(r->body);
        if (!items) return utils::Fail(utils::Wrapf(items.error(), "error getting policy assignments: {}"));
        return oracleBackup::http::PageResult<api::PolicyAssignment>{std::move(*items), std::move(r->nextPage)};
      });
}

}  // namespace

utils::Result<std::vector<types::PolicyItem>> GetPolicies(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments) {
  auto httpClient = oracleBackup::http::NewClient();
  httpClient.SetCompartments(std::move(compartments));
  auto bsc = api::ServiceClient::New(oc, api::Service::BlockStorage);
  if (!bsc) return utils::Fail(utils::WrapErr(utils::Wrapf(bsc.error(), "error creating block storage client: {}")));
  bsc->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  // The provider's predefined policies: one call without a compartment, its first page only.
  std::vector<api::VolumeBackupPolicy> blockStoragePolicies;
  {
    auto r = bsc->Get("/volumeBackupPolicies");
    // Folds a failed request and an undecodable reply into one result, so that a single check
    // reports both with the same prefix.
    utils::Result<std::vector<api::VolumeBackupPolicy>> predefined =
        r ? api::DecodeList<api::VolumeBackupPolicy>(r->body) : utils::Result<std::vector<api::VolumeBackupPolicy>>(utils::Fail(r.error()));
    if (!predefined) return utils::Fail(utils::WrapErr(utils::Wrapf(predefined.error(), "error to getting policies: {}")));
    blockStoragePolicies = std::move(*predefined);
  }
  auto own = oracleBackup::http::FetchData<api::VolumeBackupPolicy>(
      httpClient,
      [&](const std::string& compartmentId,
          const std::string& page) -> utils::Result<oracleBackup::http::PageResult<api::VolumeBackupPolicy>> {
        api::Query q{{"compartmentId", {compartmentId}}, {"limit", {api::PageSize}}};
        if (!page.empty()) q["page"] = {page};
        auto r = bsc->Get("/volumeBackupPolicies", q);
        if (!r) return utils::Fail(utils::WrapErr(r.error()));
        auto items = api::DecodeList<api::VolumeBackupPolicy>(r->body);
        if (!items) return utils::Fail(utils::WrapErr(items.error()));
        return oracleBackup::http::PageResult<api::VolumeBackupPolicy>{std::move(*items), std::move(r->nextPage)};
      });
  // Any listing error here discards the whole run, even if other compartments returned policies.
  if (own.error) return utils::Fail(*own.error);
  // Appended after the predefined policies, so a predefined one wins the lookup if an id occurs in
  // both.
  for (auto& p : own.items) blockStoragePolicies.push_back(std::move(p));

  // Assets: a listing that fails in some compartment still gives the others' assets.
  std::vector<types::PolicyItem> pairs;
  for (const char* path : {"/volumes", "/bootVolumes", "/volumeGroups"}) {
    auto assets = oracleBackup::http::FetchData(
        httpClient, api::CompartmentLister<api::Asset>(*bsc, path, "error listing assets: {}", true));
    for (const auto& asset : assets.items) {
      // Without an id there is nothing to ask assignments for.
      if (asset.id.empty()) continue;
      auto assignments = getBackupPolicyAssignments(*bsc, asset.id);
      // A failed assignment lookup costs this asset its pairs and leaves the others untouched.
      if (!assignments) continue;
      for (auto& p : PairsOf(asset, *assignments, blockStoragePolicies)) pairs.push_back(std::move(p));
    }
  }
  return pairs;
}

}  // namespace oracleBackupV1::policies::policyBlockStorage
