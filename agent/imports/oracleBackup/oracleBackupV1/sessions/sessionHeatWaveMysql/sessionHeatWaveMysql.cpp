/*
 * Turns MySQL HeatWave backups into job session items. GetSession parses the date window, lists
 * the backups with one client and, for each one Wanted accepts, asks a second client for the DB
 * system to learn its display name. ToItem then builds the record from the backup and that name.
 * There is no policy list in this family: the asset name doubles as the policy name. A failed name
 * lookup is replaced by a fallback name, whereas the other errors are returned at once and discard
 * the items gathered so far.
 */
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionHeatWaveMysql/sessionHeatWaveMysql.h"

#include <array>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "utils/records.h"

namespace oracleBackupV1::sessions::sessionHeatWaveMysql {

namespace {
constexpr const char* Family = "mysql backup";
constexpr std::array<std::string_view, 2> Accepted{"ACTIVE", "FAILED"};
constexpr std::array<LevelWord, 2> Levels{{{"FULL", utils::JobLevelFull}, {"INCREMENTAL", utils::JobLevelIncremental}}};
}  // namespace

bool Wanted(const api::MysqlBackup& b, const Window& w) {
  return isBackupCompleted(b.lifecycleState, Accepted) && isBackupInDateRange(b.timeCreated, w);
}

std::string getLevelFromMySQLBackup(const api::MysqlBackup& b) { return LevelOf(Levels, b.backupType, Family); }

// Expiration is counted from the backup's own creation time. With a retentionInDays of 7 the
// result is AddDays(created, 7); with none it is 999 years after creation, which in practice means
// no expiry. A retention that is present but 0 still takes the first branch and expires at
// creation. A missing creation time counts from 0.
int64_t parseExpirationAt(const api::MysqlBackup& b) {
  int64_t created = b.timeCreated.value_or(0);
  if (b.retentionInDays) return AddDays(created, *b.retentionInDays);
  return AddYears(created, 999);
}

utils::Result<types::jobSessionItem> ToItem(const api::MysqlBackup& b, const std::string& assetName) {
  auto assets = formatAssetsJSON(assetName);
  if (!assets) return utils::Fail(utils::WrapErr(utils::Wrapf(assets.error(), "error formatting assets: {}")));
  types::jobSessionItem it;
  it.PolicyName = assetName;
  it.Status = b.lifecycleState;
  it.StartTime = b.timeCreated.value_or(0);
  // Only the creation time is used, so the session starts and ends at the same moment.
  it.EndTime = it.StartTime;
  it.Size = convertSizeToString(b.backupSizeInGBs);
  it.SessionId = b.id;
  it.Level = getLevelFromMySQLBackup(b);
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
  auto mysqlClient = api::ServiceClient::New(oc, api::Service::Mysql);
  if (!mysqlClient)
    return utils::Fail(utils::WrapErr(utils::Wrapf(mysqlClient.error(), "error creating mysql client: {}")));
  mysqlClient->SetRetryPolicy(oracleBackup::http::RetryPolicy());
  // Both clients are made for the same service; this one serves only the DB system lookups and
  // needs its own retry policy.
  auto dbSystemClient = api::ServiceClient::New(oc, api::Service::Mysql);
  if (!dbSystemClient)
    return utils::Fail(utils::WrapErr(utils::Wrapf(dbSystemClient.error(), "error creating db system client: {}")));
  dbSystemClient->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  auto fetched = oracleBackup::http::FetchData(
      httpClient, api::CompartmentLister<api::MysqlBackup>(*mysqlClient, "/backups", "error listing mysql backups: {}", true));
  if (fetched.error)
    return utils::Fail(utils::WrapErr(utils::Wrapf(*fetched.error, "error fetching mysql backups: {}")));
  std::vector<types::jobSessionItem> items;
  for (const auto& b : fetched.items) {
    // Tested before the lookup, so that rejected backups cost no DB system request.
    if (!Wanted(b, *window)) continue;
    std::string name;
    bool named = false;
    if (!b.dbSystemId.empty())
      if (auto d = api::GetOne<api::DbSystem>(*dbSystemClient, "/dbSystems", b.dbSystemId)) {
        name = d->displayName;
        named = true;
      }
    // Taken when the id is empty or the lookup fails. The result becomes the policy name as well
    // as the asset, because ToItem uses one name for both.
    if (!named) name = AssetLookupFailed(Family, b.dbSystemId);
    auto item = ToItem(b, name);
    if (!item) return utils::Fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace oracleBackupV1::sessions::sessionHeatWaveMysql
