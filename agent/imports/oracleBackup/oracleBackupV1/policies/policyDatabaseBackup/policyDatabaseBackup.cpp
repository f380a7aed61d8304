/*
 * Lists the protection policies, asks the recovery client which databases each distinct policy
 * protects, and resolves their names through a second client for the database service. Both
 * clients must exist before any listing starts. Errors up to and including the policy listing end
 * the run; later ones only drop a policy's pairs or leave a database under its OCID.
 */
#include "imports/oracleBackup/oracleBackupV1/policies/policyDatabaseBackup/policyDatabaseBackup.h"

#include <set>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyBlockStorage/policyBlockStorage.h"

namespace oracleBackupV1::policies::policyDatabaseBackup {

std::vector<api::ProtectionPolicy> Unique(const std::vector<api::ProtectionPolicy>& policies) {
  std::set<std::string> seen;
  std::vector<api::ProtectionPolicy> out;
  // The insert reports true only for an id not seen before, so a, b, a, a gives a, b.
  for (const auto& p : policies)
    if (seen.insert(p.id).second) out.push_back(p);
  return out;
}

utils::Result<std::vector<types::PolicyItem>> GetPolicies(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments) {
  auto httpClient = oracleBackup::http::NewClient();
  httpClient.SetCompartments(std::move(compartments));
  auto rdc = api::ServiceClient::New(oc, api::Service::Recovery);
  if (!rdc) return utils::Fail(utils::WrapErr(utils::Wrapf(rdc.error(), "error creating recovery client: {}")));
  rdc->SetRetryPolicy(oracleBackup::http::RetryPolicy());
  auto dbc = api::ServiceClient::New(oc, api::Service::Database);
  if (!dbc) return utils::Fail(utils::WrapErr(utils::Wrapf(dbc.error(), "error creating database client: {}")));
  dbc->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  auto listed = oracleBackup::http::FetchData(
      httpClient, api::CompartmentLister<api::ProtectionPolicy>(*rdc, "/protectionPolicies",
                                                                "error listing protection policies: {}", false));
  if (listed.error)
    return utils::Fail(utils::WrapErr(utils::Wrapf(*listed.error, "error fetching protection policies: {}")));

  std::vector<types::PolicyItem> pairs;
  // A policy listed twice would otherwise have its databases fetched twice and its pairs doubled.
  for (const auto& policy : Unique(listed.items)) {
    auto protectedDbs = oracleBackup::http::FetchData(
        httpClient, api::CompartmentLister<api::ProtectedDatabase>(*rdc, "/protectedDatabases",
                                                                   "error listing protected databases: {}", false,
                                                                   {{"protectionPolicyId", {policy.id}}}));
    if (protectedDbs.error) continue;  // the policy gets no pair
    const std::string name = policyBlockStorage::PolicyName(policy.displayName, policy.id);
    for (const auto& pd : protectedDbs.items) {
      // Without a database id there is neither a name to look up nor one to fall back on.
      if (pd.databaseId.empty()) continue;
      // Set before the lookup, so that a database that cannot be read still gets its pair, under
      // the OCID.
      std::string dbName = pd.databaseId;
      if (auto db = api::GetOne<api::Database>(*dbc, "/databases", pd.databaseId)) dbName = db->dbName;
      pairs.push_back({name, dbName});
    }
  }
  return pairs;
}

}  // namespace oracleBackupV1::policies::policyDatabaseBackup
