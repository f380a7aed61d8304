/*
 * Turns Oracle Cloud block storage backups into job session items, handling volumes, boot volumes
 * and volume groups in one loop. GetSession parses the date window, sets up one client, then for
 * each kind lists the backups, keeps those that Wanted accepts, looks up the asset's display name
 * and has ToItem build the record. Info supplies the paths and messages that differ between kinds,
 * which keeps the loop body the same for all three. The first listing or formatting error ends the
 * run with that error and no partial results.
 */
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionBlockStorage/sessionBlockStorage.h"

#include <array>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "utils/records.h"

namespace oracleBackupV1::sessions::sessionBlockStorage {

namespace {

struct KindInfo {
  const char* list;         // listing path
  const char* asset;        // lookup path of the asset
  const char* listError;    // page error
  const char* fetchError;   // the family's error
  const char* kind;         // word in warnings
};

KindInfo Info(Kind k) {
  switch (k) {
    case Kind::Volume:
      return {"/volumeBackups", "/volumes", "error listing volume backups: {}", "error fetching volume backups: {}",
              "volumeBackup"};
    case Kind::BootVolume:
      return {"/bootVolumeBackups", "/bootVolumes", "error listing boot volume backups: {}",
              "error fetching boot volume backups: {}", "bootVolumeBackup"};
    case Kind::VolumeGroup:
      return {"/volumeGroupBackups", "/volumeGroups", "error listing volume group backups: {}",
              "error fetching volume group backups: {}", "volumeGroupBackup"};
  }
  // Reached only when k holds none of the three enumerators. Every pointer is then null, so a new
  // Kind needs its own case above.
  return {};
}

constexpr std::array<std::string_view, 2> Accepted{"AVAILABLE", "FAULTY"};
constexpr std::array<LevelWord, 2> Levels{{{"FULL", utils::JobLevelFull}, {"INCREMENTAL", utils::JobLevelIncremental}}};

}  // namespace

// The reference points into b, so b must outlive it. A Kind without its own return in the switch
// ends up with volumeId.
const std::string& AssetId(const api::BlockBackup& b, Kind k) {
  switch (k) {
    case Kind::BootVolume: return b.bootVolumeId;
    case Kind::VolumeGroup: return b.volumeGroupId;
    case Kind::Volume: break;
  }
  return b.volumeId;
}

bool Wanted(const api::BlockBackup& b, const Window& w) {
  return isBackupCompleted(b.lifecycleState, Accepted) && isBackupInDateRange(b.timeCreated, w);
}

std::string Level(const api::BlockBackup& b, Kind k) { return LevelOf(Levels, b.type, Info(k).kind); }

// The same assetName picks the policy and fills the assets JSON, so the caller has to settle the
// name, fallback included, before this call.
utils::Result<types::jobSessionItem> ToItem(const api::BlockBackup& b, Kind k, const std::string& assetName,
                                            const std::vector<types::PolicyItem>& policies) {
  auto assets = formatAssetsJSON(assetName);
  if (!assets) return utils::Fail(utils::WrapErr(utils::Wrapf(assets.error(), "error formatting assets: {}")));
  types::jobSessionItem it;
  it.PolicyName = extractPolicyName(policies, assetName);
  it.Status = b.lifecycleState;
  it.StartTime = b.timeCreated.value_or(0);
  // The end copies the start, which gives a session of zero length; a missing creation time makes
  // both 0.
  it.EndTime = it.StartTime;
  it.Size = convertSizeToString(b.sizeInGBs);
  it.SessionId = b.id;
  it.Level = Level(b, k);
  it.ExpirationAt = b.expirationTime.value_or(0);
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
  auto bsc = api::ServiceClient::New(oc, api::Service::BlockStorage);
  if (!bsc) return utils::Fail(utils::WrapErr(utils::Wrapf(bsc.error(), "error creating block storage client: {}")));
  bsc->SetRetryPolicy(oracleBackup::http::RetryPolicy());

  std::vector<types::jobSessionItem> items;
  // Items come out grouped by kind in this order.
  for (Kind k : {Kind::Volume, Kind::BootVolume, Kind::VolumeGroup}) {
    const KindInfo info = Info(k);
    auto fetched =
        oracleBackup::http::FetchData(httpClient, api::CompartmentLister<api::BlockBackup>(*bsc, info.list, info.listError, true));
    if (fetched.error) return utils::Fail(utils::WrapErr(utils::Wrapf(*fetched.error, info.fetchError)));
    for (const auto& b : fetched.items) {
      // Filtering before the lookup saves a request for each backup that is dropped.
      if (!Wanted(b, *window)) continue;
      const std::string& assetId = AssetId(b, k);
      std::string name;
      bool named = false;
      // An empty id skips the request and goes straight to the fallback below.
      if (!assetId.empty()) {
        if (auto a = api::GetOne<api::Asset>(*bsc, info.asset, assetId)) {
          name = a->displayName;
          named = true;
        }
      }
      // The flag decides the fallback, not an empty name: an asset found with an empty displayName
      // keeps it. A failed lookup doesn't stop the run.
      if (!named) name = AssetLookupFailed(info.kind, assetId);
      auto item = ToItem(b, k, name, policies);
      if (!item) return utils::Fail(item.error());
      items.push_back(std::move(*item));
    }
  }
  return items;
}

}  // namespace oracleBackupV1::sessions::sessionBlockStorage
