/*
 * Reads a tenancy through its API in three steps that belong in this order: Setup, GetPolicies,
 * GetJobSessions. Setup makes the credential source and the compartment list, and the later steps
 * hand both to the policy and session readers. GetPolicies keeps its pairs in allPolicies, which
 * the block-storage and database session readers take as input; without that step they would get
 * an empty list. The first error ends a step and is returned in place of a result.
 */
#include "imports/oracleBackup/oracleBackupV1/client.h"

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyBlockStorage/policyBlockStorage.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyDatabaseBackup/policyDatabaseBackup.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionBlockStorage/sessionBlockStorage.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionDatabaseBackup/sessionDatabaseBackup.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionHeatWaveMysql/sessionHeatWaveMysql.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionOpenSearch/sessionOpenSearch.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionPsql/sessionPsql.h"
#include "http/paging.h"

namespace oracleBackupV1 {

std::shared_ptr<OracleBackupClient> GetClient(Config config) {
  return std::make_shared<OracleBackupClient>(std::move(config));
}

utils::Status OracleBackupClient::Setup() {
  // Setup makes a new vector, so a reader still holding the former pointer keeps an unchanged
  // list. The member sees the new one as const while it is being filled through this local
  // pointer.
  auto list = std::make_shared<std::vector<api::Compartment>>();
  compartments = list;
  allPolicies.clear();
  // Both calls below build their service client from oc, so it has to be set first.
  oc = api::NewConfigurationProvider(config);
  if (auto st = rootCompartment(config.TenancyOCID, *list); !st) return st;
  return listAllCompartments(config.TenancyOCID, *list);
}

// Puts the tenancy itself, which is also a compartment, at the head of the list, so that policies
// and backups kept directly in it are looked for as well.
utils::Status OracleBackupClient::rootCompartment(const std::string& tenancyOCID,
                                                  std::vector<api::Compartment>& into) {
  auto identity = api::ServiceClient::New(oc, api::Service::Identity);
  if (!identity)
    return utils::Fail(utils::WrapErr(utils::Wrapf(
        identity.error(), "error creating identity client: {}, to get root compartment information")));
  identity->SetRetryPolicy(oracleBackup::http::RetryPolicy());
  auto root = api::GetOne<api::Compartment>(*identity, "/compartments", tenancyOCID);
  if (!root) return utils::Fail(utils::WrapErr(utils::Wrapf(root.error(), "error getting root compartment: {}")));
  into.push_back(std::move(*root));
  return utils::Ok();
}

utils::Status OracleBackupClient::listAllCompartments(const std::string& tenancyOCID,
                                                      std::vector<api::Compartment>& into) {
  auto identity = api::ServiceClient::New(oc, api::Service::Identity);
  if (!identity)
    return utils::Fail(
        utils::WrapErr(utils::Wrapf(identity.error(), "error creating identity client: {}, to get comparments")));
  identity->SetRetryPolicy(oracleBackup::http::RetryPolicy());
  ::http::paging::Options o{.style = ::http::paging::Style::PageToken, .stopOnEmpty = false,
                            .what = "the compartments of the tenancy"};
  // The callback fetches one page: without a token at first, then with the token of the page
  // before as "page". An empty page may still carry a token, hence stopOnEmpty is false. Entries
  // are appended as pages arrive, so after a failure the list holds the pages read so far.
  auto st = ::http::paging::Walk(o, [&](const ::http::paging::Position& at) -> utils::Result<::http::paging::Page> {
    // compartmentIdInSubtree brings in nested compartments at any depth, not just the direct
    // children.
    api::Query q{{"compartmentId", {tenancyOCID}}, {"compartmentIdInSubtree", {"true"}}, {"lifecycleState", {"ACTIVE"}}};
    if (!at.token.empty()) q["page"] = {at.token};
    auto r = identity->Get("/compartments", q);
    if (!r) return utils::Fail(r.error());
    auto page = api::DecodeList<api::Compartment>(r->body);
    if (!page) return utils::Fail(page.error());
    size_t n = page->size();
    for (auto& c : *page) into.push_back(std::move(c));
    return ::http::paging::Page{.count = n, .next = r->nextPage};
  });
  if (!st) return utils::Fail(utils::WrapErr(utils::Wrapf(st.error(), "error listing compartments: {}")));
  return utils::Ok();
}

utils::Result<std::vector<PolicyItem>> OracleBackupClient::GetPolicies() {
  auto block = policies::policyBlockStorage::GetPolicies(oc, compartments);
  if (!block) return utils::Fail(block.error());
  std::vector<PolicyItem> all;
  for (const auto& p : *block) all.push_back({p.PolicyName, p.AssetName});
  auto databases = policies::policyDatabaseBackup::GetPolicies(oc, compartments);
  if (!databases) return utils::Fail(databases.error());
  for (const auto& p : *databases) all.push_back({p.PolicyName, p.AssetName});
  // Stored once both readers have succeeded; a failure in either leaves the former list in place.
  allPolicies = all;
  return all;
}

utils::Result<std::vector<jobSessionItem>> OracleBackupClient::GetJobSessions(const std::string& startDate,
                                                                              const std::string& endDate) {
  std::vector<jobSessionItem> items;
  // Appends one family's sessions or passes on its error. The calls below run in turn, so an error
  // keeps the later families from being read and drops what was gathered.
  auto add = [&](utils::Result<std::vector<jobSessionItem>> family) -> utils::Status {
    if (!family) return utils::Fail(family.error());
    for (auto& it : *family) items.push_back(std::move(it));
    return utils::Ok();
  };
  if (auto st = add(sessions::sessionBlockStorage::GetSession(oc, compartments, allPolicies, startDate, endDate)); !st)
    return utils::Fail(st.error());
  if (auto st = add(sessions::sessionDatabaseBackup::GetSession(oc, compartments, allPolicies, startDate, endDate)); !st)
    return utils::Fail(st.error());
  // This family and the two after it take no policy pairs.
  if (auto st = add(sessions::sessionHeatWaveMysql::GetSession(oc, compartments, startDate, endDate)); !st)
    return utils::Fail(st.error());
  if (auto st = add(sessions::sessionPsql::GetSession(oc, compartments, startDate, endDate)); !st)
    return utils::Fail(st.error());
  if (auto st = add(sessions::sessionOpenSearch::GetSession(oc, compartments, startDate, endDate)); !st)
    return utils::Fail(st.error());
  return items;
}

}  // namespace oracleBackupV1
