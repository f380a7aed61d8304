/*
 * Fills the record structs from the JSON replies of the services. There is one FromJson overload
 * per record type, so the type asked for in Decode or DecodeList settles which keys are read.
 * Plain strings go through Read, values that may be absent through ReadOptional, and times through
 * ReadTime; All joins the results of a record's fields into one status.
 */
#include "imports/oracleBackup/oracleBackupV1/api/records.h"

#include "utils/times.h"

namespace oracleBackup::http {
// Stands in the namespace of Compartment, where argument-dependent lookup finds it, unlike the
// other overloads.
utils::Status FromJson(const utils::json::Node& j, Compartment& r) {
  using utils::json::Read;
  // Every read has run before All sees the results, so a record whose decoding failed may be
  // partly filled and should not be used.
  return utils::json::All(
      {Read(j, "id", r.id), Read(j, "name", r.name), Read(j, "lifecycleState", r.lifecycleState)});
}
}  // namespace oracleBackup::http

namespace oracleBackupV1::api {

namespace {

using utils::json::All;
using utils::json::Read;
using utils::json::ReadOptional;

// Leaves out untouched when there is no text. Otherwise the text becomes Unix seconds:
// "1970-01-02T00:00:00Z" gives 86400. A text that does not parse fails with the key in front,
// which tells apart the times of one record.
utils::Status ReadTime(const utils::json::Node& j, std::string_view key, std::optional<int64_t>& out) {
  std::optional<std::string> text;
  if (auto st = ReadOptional(j, key, text); !st) return st;
  if (!text) return utils::Ok();
  auto t = utils::ParseRFC3339(*text);
  if (!t) return utils::Failf("{}: {}", key, t.error().text());
  out = t->unix;
  return utils::Ok();
}

}  // namespace
utils::Status FromJson(const utils::json::Node& j, VolumeBackupPolicy& r) {
  return All({Read(j, "id", r.id), Read(j, "displayName", r.displayName)});
}
utils::Status FromJson(const utils::json::Node& j, Asset& r) {
  return All({Read(j, "id", r.id), Read(j, "displayName", r.displayName)});
}
utils::Status FromJson(const utils::json::Node& j, PolicyAssignment& r) { return Read(j, "policyId", r.policyId); }
utils::Status FromJson(const utils::json::Node& j, ProtectionPolicy& r) {
  return All({Read(j, "id", r.id), Read(j, "displayName", r.displayName)});
}
utils::Status FromJson(const utils::json::Node& j, ProtectedDatabase& r) {
  return Read(j, "databaseId", r.databaseId);
}
utils::Status FromJson(const utils::json::Node& j, DbBackupConfig& r) {
  return ReadOptional(j, "recoveryWindowInDays", r.recoveryWindowInDays);
}
// The nested object is read by the DbBackupConfig overload. Both it and the window inside it can
// be absent, so a reader has to test both levels.
utils::Status FromJson(const utils::json::Node& j, Database& r) {
  return All({Read(j, "dbName", r.dbName), ReadTime(j, "timeCreated", r.timeCreated),
              ReadOptional(j, "dbBackupConfig", r.dbBackupConfig)});
}
// The three source ids stay in separate fields; the user of the record picks the one for the kind
// of backup it listed.
utils::Status FromJson(const utils::json::Node& j, BlockBackup& r) {
  return All({Read(j, "id", r.id), Read(j, "lifecycleState", r.lifecycleState), Read(j, "type", r.type),
              ReadTime(j, "timeCreated", r.timeCreated), ReadTime(j, "expirationTime", r.expirationTime),
              ReadOptional(j, "sizeInGBs", r.sizeInGBs), Read(j, "volumeId", r.volumeId),
              Read(j, "bootVolumeId", r.bootVolumeId), Read(j, "volumeGroupId", r.volumeGroupId)});
}
// The size is a double here, while BlockBackup reads its own as a whole number.
utils::Status FromJson(const utils::json::Node& j, DatabaseBackup& r) {
  return All({Read(j, "id", r.id), Read(j, "databaseId", r.databaseId), Read(j, "type", r.type),
              Read(j, "lifecycleState", r.lifecycleState), ReadTime(j, "timeStarted", r.timeStarted),
              ReadTime(j, "timeEnded", r.timeEnded), ReadOptional(j, "databaseSizeInGBs", r.databaseSizeInGBs)});
}
// The kind is under "backupType", not "type" as in the block and database backups.
utils::Status FromJson(const utils::json::Node& j, MysqlBackup& r) {
  return All({Read(j, "id", r.id), Read(j, "lifecycleState", r.lifecycleState), Read(j, "backupType", r.backupType),
              Read(j, "dbSystemId", r.dbSystemId), ReadTime(j, "timeCreated", r.timeCreated),
              ReadOptional(j, "backupSizeInGBs", r.backupSizeInGBs),
              ReadOptional(j, "retentionInDays", r.retentionInDays)});
}
// Size and retention have other keys than in MysqlBackup, and the names "backupSize" and
// "retentionPeriod" carry no unit.
utils::Status FromJson(const utils::json::Node& j, PsqlBackup& r) {
  return All({Read(j, "id", r.id), Read(j, "lifecycleState", r.lifecycleState), Read(j, "dbSystemId", r.dbSystemId),
              ReadTime(j, "timeCreated", r.timeCreated), ReadOptional(j, "backupSize", r.backupSize),
              ReadOptional(j, "retentionPeriod", r.retentionPeriod)});
}
// Names its source by display name rather than id, and gives its end of life as a time, not as a
// retention count. Its "backupSize" is a double, though the same key is a whole number in
// PsqlBackup.
utils::Status FromJson(const utils::json::Node& j, OpenSearchBackup& r) {
  return All({Read(j, "id", r.id), Read(j, "lifecycleState", r.lifecycleState),
              Read(j, "sourceClusterDisplayName", r.sourceClusterDisplayName),
              ReadTime(j, "timeCreated", r.timeCreated), ReadTime(j, "timeExpired", r.timeExpired),
              ReadOptional(j, "backupSize", r.backupSize)});
}
// The id is not kept, so the caller must remember which system it asked for.
utils::Status FromJson(const utils::json::Node& j, DbSystem& r) { return Read(j, "displayName", r.displayName); }

}  // namespace oracleBackupV1::api
