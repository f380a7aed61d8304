// Listing pages and single records of the Oracle Cloud importer, through its list and record decoders, then
// the policy pairing and the five session families' filters and converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/oracleBackup/http/retry.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/execute.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyBlockStorage/policyBlockStorage.h"
#include "imports/oracleBackup/oracleBackupV1/policies/policyDatabaseBackup/policyDatabaseBackup.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionBlockStorage/sessionBlockStorage.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionDatabaseBackup/sessionDatabaseBackup.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionHeatWaveMysql/sessionHeatWaveMysql.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionOpenSearch/sessionOpenSearch.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/sessionPsql/sessionPsql.h"
#include "utils/json.h"
#include "variables/variables.h"

using namespace oracleBackupV1;
namespace s = oracleBackupV1::sessions;

namespace {

template <typename T>
std::vector<T> List(const std::string& body) {
  // A body that does not decode as a list of T gives an empty vector, so loops over it do nothing
  // and the other record types still get their turn.
  auto r = api::DecodeList<T>(body);
  return r ? std::move(*r) : std::vector<T>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  (void)List<api::Compartment>(body);

  // Policy pairs.
  auto volumePolicies = List<api::VolumeBackupPolicy>(body);
  // Policies and assignments are decoded once, ahead of the loop, because each asset is matched
  // against both lists.
  auto assignments = List<api::PolicyAssignment>(body);
  std::vector<types::PolicyItem> pairs;
  for (const auto& asset : List<api::Asset>(body))
    for (auto& p : policies::policyBlockStorage::PairsOf(asset, assignments, volumePolicies))
      pairs.push_back(std::move(p));
  // Every unique policy is paired with every protected database, whether or not the records are
  // related: two policies and three databases add six pairs. The pairs are used again by the block
  // and database session converters.
  for (const auto& p : policies::policyDatabaseBackup::Unique(List<api::ProtectionPolicy>(body)))
    for (const auto& pd : List<api::ProtectedDatabase>(body))
      pairs.push_back({policies::policyBlockStorage::PolicyName(p.displayName, p.id), pd.databaseId});
  (void)PreparePolicy{}.ProcessPolicies(pairs);

  // Sessions of the window 2024-05-01 .. 2024-05-02 UTC.
  auto window = s::ParseWindow("2024-05-01 00:00:00", "2024-05-02 00:00:00");
  // The loops below dereference window without another check, so it must hold a value from here
  // on.
  if (!window) return 0;
  std::vector<types::jobSessionItem> items;
  // Moves a converted item into the list and drops a failed conversion, so one bad record does not
  // end the run.
  auto keep = [&](utils::Result<types::jobSessionItem> item) {
    if (item) items.push_back(std::move(*item));
  };
  auto asset = utils::json::Decode<api::Asset>(body);
  namespace block = s::sessionBlockStorage;
  // Each backup is converted as all three kinds, so one record inside the window can add up to
  // three items.
  for (const auto& b : List<api::BlockBackup>(body))
    for (auto k : {block::Kind::Volume, block::Kind::BootVolume, block::Kind::VolumeGroup}) {
      if (!block::Wanted(b, *window)) continue;
      // When the body is not also a single asset, the name is the lookup-failure text for that
      // kind's asset id, which takes the converter through its fallback name as well.
      const std::string name = asset ? asset->displayName : s::AssetLookupFailed("block", block::AssetId(b, k));
      keep(block::ToItem(b, k, name, pairs));
    }
  auto database = utils::json::Decode<api::Database>(body);
  // Left empty when the body is not a database, so the converter also runs without one.
  std::optional<api::Database> db;
  if (database) db = *database;
  for (const auto& b : List<api::DatabaseBackup>(body))
    if (s::sessionDatabaseBackup::Wanted(b, *window)) keep(s::sessionDatabaseBackup::ToItem(b, db, pairs));
  auto system = utils::json::Decode<api::DbSystem>(body);
  // One name serves both converters below that take a system name, with this fixed text when no
  // system decodes.
  const std::string systemName = system ? system->displayName : "ocid1.dbsystem";
  for (const auto& b : List<api::MysqlBackup>(body))
    if (s::sessionHeatWaveMysql::Wanted(b, *window)) keep(s::sessionHeatWaveMysql::ToItem(b, systemName));
  for (const auto& b : List<api::PsqlBackup>(body))
    if (s::sessionPsql::Wanted(b, *window)) keep(s::sessionPsql::ToItem(b, systemName));
  for (const auto& b : List<api::OpenSearchBackup>(body))
    if (s::sessionOpenSearch::Wanted(b, *window)) keep(s::sessionOpenSearch::ToItem(b));
  (void)PrepareJobSessionProcessor{}.ProcessJobSessions(items);

  (void)oracleBackup::http::ParseRetryAfter(body);
  (void)s::ParseWindow(body, body);
  // The converters may have logged during the run, and the stack is shared by later calls.
  variables::LogStack.clear();
  return 0;
}
