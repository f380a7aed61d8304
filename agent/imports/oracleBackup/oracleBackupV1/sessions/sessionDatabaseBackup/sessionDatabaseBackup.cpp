/*
 * Turns the backups of Oracle Cloud's Database service into job session items. GetSession checks
 * the date window, lists the backups, drops those Wanted rejects and fetches the database behind
 * each remaining one. ToItem then combines the two records: status, times, size and level come
 * from the backup, while the name and the expiration come from the database. A failed database
 * lookup still yields an item, but an error in the window, client, listing or asset formatting
 * ends the whole call.
 */
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionDatabaseBackup/sessionDatabaseBackup.h"

#include <array>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "utils/records.h"

namespace oracleBackupV1::sessions::sessionDatabaseBackup {

namespace {
constexpr const char* Family = "databaseBackup";
constexpr std::array<std::string_view, 2> Accepted{"ACTIVE", "FAILED"};
// VIRTUAL_FULL shares the level of FULL, so the two can't be told apart in the finished items.
constexpr std::array<LevelWord, 3> Levels{{{"FULL", utils::JobLevelFull},
                                           {"VIRTUAL_FULL", utils::JobLevelFull},
                                           {"INCREMENTAL", utils::JobLevelIncremental}}};
}  // namespace

bool Wanted(const api::DatabaseBackup& b, const Window& w) {
  return isBackupCompleted(b.lifecycleState, Accepted) && isBackupInDateRange(b.timeStarted, w);
}

std::string getLevelFromDatabaseBackup(const api::DatabaseBackup& b) { return LevelOf(Levels, b.type, Family); }

int64_t parseExpirationAt(const std::optional<api::Database>& db) {
  // This check has to come first, since both results below dereference db and its timeCreated.
  if (!db || !db->timeCreated) return 0;
  // The optionals are tested for presence, not value: a window of 30 gives AddDays(created, 30),
  // and only an absent one leads to the 999 years.
  if (db->dbBackupConfig && db->dbBackupConfig->recoveryWindowInDays)
    return AddDays(*db->timeCreated, *db->dbBackupConfig->recoveryWindowInDays);
  return AddYears(*db->timeCreated, 999);
}

utils::Result<types::jobSessionItem> ToItem(const api::DatabaseBackup& b, const std::optional<api::Database>& db,
                                            const std::vector<types::PolicyItem>& policies) {
  // This name goes into both the policy search and the assets JSON, so without db the policy is
  // searched by databaseId.
  std::string name = db ? db->dbName : b.databaseId;
  auto assets = formatAssetsJSON(name);
  if (!assets) return utils::Fail(utils::WrapErr(utils::Wrapf(assets.error(), "error formatting assets: {}")));
  types::jobSessionItem it;
  it.PolicyName = extractPolicyName(policies, name);
  it.Status = b.lifecycleState;
  it.StartTime = b.timeStarted.value_or(0);
  // Unlike the start, which Wanted has checked against the window, the end is not tested anywhere
  // here; 0 stands for a backup without one.
  it.EndTime = b.timeEnded.value_or(0);
  it.Size = convertSizeToString(b.databaseSizeInGBs);
  it.SessionId = b.id;
  it.Level = getLevelFromDatabaseBackup(b);
  it.ExpirationAt = parseExpirationAt(db);
  it.Type = utils::JobTypeBackup;
  it.Assets = std::move(*assets);
  return it;
}

utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::vector<types::PolicyItem>& allPolicies, const std::string& startDate, const std::string& endDate) {
  const std::vector<types::PolicyItem>& policies = allPolicies;
  auto window = ParseWindow(startDate, endDate);
  if (!window) return utils::Fail(window.error());
  auto httpClient = oracleBackup::http::NewClient();
  httpClient.SetCompartments(std::move(compartments));
  auto dbc = api::ServiceClient::New(oc, api::Service::Database);
  if (!dbc) return utils::Fail(utils::WrapErr(utils::Wrapf(dbc.error(), "error creating database client: {}")));
  dbc->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  auto fetched = oracleBackup::http::FetchData(
      httpClient, api::CompartmentLister<api::DatabaseBackup>(*dbc, "/backups", "error listing database backups: {}", true));
  if (fetched.error)
    return utils::Fail(utils::WrapErr(utils::Wrapf(*fetched.error, "error fetching database backups: {}")));
  std::vector<types::jobSessionItem> items;
  for (const auto& b : fetched.items) {
    // Rejected backups are skipped before the database request, so they cost no call.
    if (!Wanted(b, *window)) continue;
    std::optional<api::Database> db;
    if (!b.databaseId.empty())
      if (auto d = api::GetOne<api::Database>(*dbc, "/databases", b.databaseId)) db = std::move(*d);
    // The returned name is not needed here, because ToItem falls back to databaseId by itself when
    // db is absent.
    if (!db) AssetLookupFailed(Family, b.databaseId);
    auto item = ToItem(b, db, policies);
    if (!item) return utils::Fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace oracleBackupV1::sessions::sessionDatabaseBackup
