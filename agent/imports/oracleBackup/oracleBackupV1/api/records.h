#pragma once
// The service records the importer reads, with only the fields it uses. Times are Unix seconds, absent when the
// reply has none; a time that is not RFC 3339 makes the reply fail to decode, as a value of the wrong type does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imports/oracleBackup/http/fetch.h"
#include "utils/error.h"
#include "utils/json.h"

namespace oracleBackup::http {
utils::Status FromJson(const utils::json::Node& j, Compartment& r);
}  // namespace oracleBackup::http

namespace oracleBackupV1::api {

using oracleBackup::http::Compartment;

struct VolumeBackupPolicy {
  std::string id{}, displayName{};
};
struct Asset {  // volume, boot volume, volume group
  std::string id{}, displayName{};
};
struct PolicyAssignment {
  std::string policyId{};
};
struct ProtectionPolicy {
  std::string id{}, displayName{};
};
struct ProtectedDatabase {
  std::string databaseId{};
};
struct DbBackupConfig {
  std::optional<int64_t> recoveryWindowInDays{};
};
struct Database {
  std::string dbName{};
  std::optional<int64_t> timeCreated{};
  std::optional<DbBackupConfig> dbBackupConfig{};
};
struct BlockBackup {  // volume, boot volume and volume group backups
  std::string id{}, lifecycleState{}, type{};
  std::optional<int64_t> timeCreated{}, expirationTime{}, sizeInGBs{};
  std::string volumeId{}, bootVolumeId{}, volumeGroupId{};
};
struct DatabaseBackup {
  std::string id{}, databaseId{}, type{}, lifecycleState{};
  std::optional<int64_t> timeStarted{}, timeEnded{};
  std::optional<double> databaseSizeInGBs{};
};
struct MysqlBackup {
  std::string id{}, lifecycleState{}, backupType{}, dbSystemId{};
  std::optional<int64_t> timeCreated{}, backupSizeInGBs{}, retentionInDays{};
};
struct PsqlBackup {
  std::string id{}, lifecycleState{}, dbSystemId{};
  std::optional<int64_t> timeCreated{}, backupSize{}, retentionPeriod{};
};
struct OpenSearchBackup {
  std::string id{}, lifecycleState{}, sourceClusterDisplayName{};
  std::optional<int64_t> timeCreated{}, timeExpired{};
  std::optional<double> backupSize{};
};
struct DbSystem {
  std::string displayName{};
};

utils::Status FromJson(const utils::json::Node& j, VolumeBackupPolicy& r);
utils::Status FromJson(const utils::json::Node& j, Asset& r);
utils::Status FromJson(const utils::json::Node& j, PolicyAssignment& r);
utils::Status FromJson(const utils::json::Node& j, ProtectionPolicy& r);
utils::Status FromJson(const utils::json::Node& j, ProtectedDatabase& r);
utils::Status FromJson(const utils::json::Node& j, DbBackupConfig& r);
utils::Status FromJson(const utils::json::Node& j, Database& r);
utils::Status FromJson(const utils::json::Node& j, BlockBackup& r);
utils::Status FromJson(const utils::json::Node& j, DatabaseBackup& r);
utils::Status FromJson(const utils::json::Node& j, MysqlBackup& r);
utils::Status FromJson(const utils::json::Node& j, PsqlBackup& r);
utils::Status FromJson(const utils::json::Node& j, OpenSearchBackup& r);
utils::Status FromJson(const utils::json::Node& j, DbSystem& r);

// A listing's page: a JSON array, or an object holding the array under "items" (the services differ).
template <typename T>
utils::Result<std::vector<T>> DecodeList(const std::string& body) {
  auto doc = utils::json::Document::Parse(body);
  if (!doc) return utils::Fail(doc.error());
  const utils::json::Node j = doc->Root();
  std::vector<T> out;
  if (j.is_null()) return out;
  if (j.is_array()) {
    if (auto st = utils::json::ReadValue(j, out, "items"); !st) return utils::Fail(st.error());
    return out;
  }
  if (!j.is_object()) return utils::Fail(utils::json::TypeError(j, "array", "items"));
  if (auto st = utils::json::Read(j, "items", out); !st) return utils::Fail(st.error());
  return out;
}

}  // namespace oracleBackupV1::api
