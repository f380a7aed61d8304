/*
 * Turns OpenSearch cluster backups into job session items. GetSession parses the date window,
 * lists the backups and passes each one that Wanted accepts to ToItem. The backup record already
 * carries its cluster's display name, so no request per backup follows the listing and ToItem
 * needs no other input. Any error is returned at once in place of the items.
 */
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionOpenSearch/sessionOpenSearch.h"

#include <array>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "utils/records.h"

namespace oracleBackupV1::sessions::sessionOpenSearch {

namespace {
constexpr std::array<std::string_view, 2> Accepted{"ACTIVE", "FAILED"};
}  // namespace

bool Wanted(const api::OpenSearchBackup& b, const Window& w) {
  return isBackupCompleted(b.lifecycleState, Accepted) && isBackupInDateRange(b.timeCreated, w);
}

utils::Result<types::jobSessionItem> ToItem(const api::OpenSearchBackup& b) {
  // A reference into b is enough, as b outlives the call. The name serves as both the policy and
  // the asset, and is used as it stands even when empty.
  const std::string& name = b.sourceClusterDisplayName;
  auto assets = formatAssetsJSON(name);
  if (!assets) return utils::Fail(utils::WrapErr(utils::Wrapf(assets.error(), "error formatting assets: {}")));
  types::jobSessionItem it;
  it.PolicyName = name;
  it.Status = b.lifecycleState;
  it.StartTime = b.timeCreated.value_or(0);
  // Only the creation time is read, so start and end are equal, and both are 0 when it is missing.
  it.EndTime = it.StartTime;
  it.Size = convertSizeToString(b.backupSize);
  it.SessionId = b.id;
  // The level is fixed: no type is read from the backup, so there is no table of level words here.
  it.Level = utils::JobLevelFull;
  // The expiration is taken directly from the backup instead of being worked out from a retention;
  // 0 means that none was given.
  it.ExpirationAt = b.timeExpired.value_or(0);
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
  // The shared pointer is moved into the client, so compartments must not be used after this line.
  httpClient.SetCompartments(std::move(compartments));
  auto openSearchClient = api::ServiceClient::New(oc, api::Service::OpenSearch);
  if (!openSearchClient)
    return utils::Fail(
        utils::WrapErr(utils::Wrapf(openSearchClient.error(), "error creating openSearch client: {}")));
  openSearchClient->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  auto fetched = oracleBackup::http::FetchData(
      httpClient, api::CompartmentLister<api::OpenSearchBackup>(*openSearchClient, "/opensearchClusterBackups",
                                                                "error listing openSearch backups: {}", true));
  if (fetched.error)
    return utils::Fail(utils::WrapErr(utils::Wrapf(*fetched.error, "error fetching openSearch backups: {}")));
  std::vector<types::jobSessionItem> items;
  for (const auto& b : fetched.items) {
    if (!Wanted(b, *window)) continue;
    auto item = ToItem(b);
    if (!item) return utils::Fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace oracleBackupV1::sessions::sessionOpenSearch
