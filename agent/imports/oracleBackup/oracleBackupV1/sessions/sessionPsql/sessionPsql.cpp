/*
 * Turns PostgreSQL backups into job session items. GetSession parses the date window, lists the
 * backups, keeps those Wanted accepts and looks up the DB system of each for its display name,
 * using the same client for both kinds of request. ToItem then fills the record, with the asset
 * name doubling as the policy name. Only a failed name lookup is tolerated; any other error
 * replaces the whole result.
 */
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionPsql/sessionPsql.h"

#include <array>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "utils/records.h"

namespace oracleBackupV1::sessions::sessionPsql {

namespace {
constexpr const char* Family = "Psql backup";
constexpr std::array<std::string_view, 2> Accepted{"ACTIVE", "FAILED"};
}  // namespace

bool Wanted(const api::PsqlBackup& b, const Window& w) {
  return isBackupCompleted(b.lifecycleState, Accepted) && isBackupInDateRange(b.timeCreated, w);
}

// retentionPeriod is taken as days: 14 gives AddDays(created, 14). The test is for presence, so a
// period of 0 expires at creation, and only an absent one gives the 999 years.
int64_t parseExpirationAt(const api::PsqlBackup& b) {
  int64_t created = b.timeCreated.value_or(0);
  if (b.retentionPeriod) return AddDays(created, *b.retentionPeriod);
  return AddYears(created, 999);
}

utils::Result<types::jobSessionItem> ToItem(const api::PsqlBackup& b, const std::string& assetName) {
  auto assets = formatAssetsJSON(assetName);
  if (!assets) return utils::Fail(utils::WrapErr(utils::Wrapf(assets.error(), "error formatting assets: {}")));
  types::jobSessionItem it;
  it.PolicyName = assetName;
  it.Status = b.lifecycleState;
  it.StartTime = b.timeCreated.value_or(0);
  it.EndTime = it.StartTime;
  it.Size = convertSizeToString(b.backupSize);
  it.SessionId = b.id;
  // Every item gets the full level, as no type is read from the backup.
  it.Level = utils::JobLevelFull;
  it.ExpirationAt = parseExpirationAt(b);
  it.Type = utils::JobTypeBackup;
  it.Assets = std::move(*assets);
  return it;
}

utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::string& startDate, const std::string& endDate) {
  auto window = ParseWindow(startDate, endDate);
  if (!window) return utils::Fail(window.error());
  auto httpClient = oracleBackup::http::NewClient();
  httpClient.SetCompartments(std::move(compartments));
  auto psqlClient = api::ServiceClient::New(oc, api::Service::Psql);
  if (!psqlClient)
    return utils::Fail(utils::WrapErr(utils::Wrapf(psqlClient.error(), "error creating Psql client: {}")));
  psqlClient->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  auto fetched = oracleBackup::http::FetchData(
      httpClient, api::CompartmentLister<api::PsqlBackup>(*psqlClient, "/backups", "error listing Psql backups: {}", true));
  if (fetched.error)
    return utils::Fail(utils::WrapErr(utils::Wrapf(*fetched.error, "error fetching Psql backups: {}")));
  std::vector<types::jobSessionItem> items;
  for (const auto& b : fetched.items) {
    // Must stay ahead of the lookup, or rejected backups would each cost a request.
    if (!Wanted(b, *window)) continue;
    std::string name;
    bool named = false;
    if (!b.dbSystemId.empty())
      if (auto d = api::GetOne<api::DbSystem>(*psqlClient, "/dbSystems", b.dbSystemId)) {
        name = d->displayName;
        named = true;
      }
    // Covers both an empty dbSystemId and a failed request. A DB system that was found keeps its
    // displayName even if that is empty, because the flag is tested and not the name.
    if (!named) name = AssetLookupFailed(Family, b.dbSystemId);
    auto item = ToItem(b, name);
    if (!item) return utils::Fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace oracleBackupV1::sessions::sessionPsql
