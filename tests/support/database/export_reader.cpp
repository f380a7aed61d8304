/*
 * Turns the encrypted columns of an SQLite export back into plain rows, and builds the rows a test
 * expects from the original records. ReadExportFile opens the database and passes each of its
 * three tables through the same template, which decrypts value by value with DecryptValue. The
 * first failure ends the read, so a caller gets either the complete file or an error.
 */
#include "support/database/export_reader.h"

#include "utils/crypto.h"
#include "utils/sqlite.h"

namespace database {

using utils::Fail;
using utils::Failf;

namespace {

// Reads one table: id, then `columns`, each decrypted into the matching member.
template <typename Row>
utils::Status ReadTable(utils::sqlite::Db& db, const char* table, const std::vector<std::string>& columns,
                        std::string_view secret, std::vector<std::string Row::*> members, std::vector<Row>& out) {
  // Table and column names cannot be bound as parameters, so they are joined into the text; they
  // come from the literals in ReadExportFile. For policies this gives "SELECT id, policy_name,
  // asset_name FROM policies ORDER BY id".
  std::string sql = "SELECT id";
  for (const auto& c : columns) sql += ", " + c;
  sql += fmt::format(" FROM {} ORDER BY id", table);
  auto st = db.Prepare(sql);
  if (!st) return Fail(st.error());
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    Row row;
    row.id = st->Int(0);
    // The id is result column 0 and is stored unencrypted, so columns[i] is result column i + 1.
    // members must have the same length and order as columns: all members are strings, so a
    // swapped pair would compile and fill the wrong fields.
    for (size_t i = 0; i < columns.size(); ++i) {
      const int col = static_cast<int>(i + 1);
      if (st->IsNull(col)) return Failf("{} row {}: {} is NULL", table, row.id, columns[i]);
      auto plain = DecryptValue(st->Text(col), secret);
      if (!plain) return Failf("{} row {}: {}: {}", table, row.id, columns[i], plain.error().text());
      row.*members[i] = std::move(*plain);
    }
    out.push_back(std::move(row));
  }
  return utils::Ok();
}

}  // namespace

utils::Result<std::string> DecryptValue(std::string_view stored, std::string_view secret) {
  auto raw = utils::crypto::Base64Decode(stored);
  if (!raw) return Fail(raw.error());
  // Exactly 28 bytes is enough: GCM ciphertext is as long as its plaintext, so nonce and tag alone
  // are a sealed empty text, as for an ExpirationAt of 0.
  if (raw->size() < utils::crypto::GcmNonceSize + utils::crypto::GcmTagSize)
    return Failf("stored value has {} bytes, fewer than nonce and tag", raw->size());
  return utils::crypto::AesGcmOpen(utils::crypto::Sha256(secret), *raw);
}

utils::Result<ExportFile> ReadExportFile(const std::string& path, std::string_view secret) {
  auto db = utils::sqlite::Db::Open(path);
  if (!db) return Fail(db.error());
  ExportFile f;
  using J = ExportJobSession;
  if (auto s = ReadTable<J>(*db, "job_sessions",
                            {"policy_name", "status", "start_time", "end_time", "size", "session_id", "level",
                             "expiration_at", "type", "assets", "logs"},
                            secret,
                            {&J::policy_name, &J::status, &J::start_time, &J::end_time, &J::size, &J::session_id,
                             &J::level, &J::expiration_at, &J::type, &J::assets, &J::logs},
                            f.jobSessions);
      !s)
    return Fail(s.error());
  using P = ExportPolicy;
  if (auto s = ReadTable<P>(*db, "policies", {"policy_name", "asset_name"}, secret,
                            {&P::policy_name, &P::asset_name}, f.policies);
      !s)
    return Fail(s.error());
  using R = ExportRestoreEvidence;
  if (auto s = ReadTable<R>(*db, "restore_evidences", {"session_id", "start_time", "end_time", "status", "size"},
                            secret, {&R::session_id, &R::start_time, &R::end_time, &R::status, &R::size},
                            f.restoreEvidences);
      !s)
    return Fail(s.error());
  return f;
}

// The values are matched to the fields by position, so they must follow the declaration order of
// ExportJobSession. Equality also compares id, which is 0 here, so a row read from a file needs
// its id set to 0 before the two are compared.
ExportJobSession ExpectedRow(const utils::JobSession& s) {
  return {0,
          s.PolicyName,
          s.Status,
          std::to_string(s.StartTime),
          std::to_string(s.EndTime),
          s.Size,
          s.SessionId,
          s.Level,
          s.ExpirationAt == 0 ? std::string() : std::to_string(s.ExpirationAt),
          s.Type,
          s.Assets,
          s.Logs};
}

ExportPolicy ExpectedRow(const utils::Policy& p) { return {0, p.PolicyName, p.AssetName}; }

ExportRestoreEvidence ExpectedRow(const utils::RestoreEvidence& r) {
  return {0, r.SessionId, std::to_string(r.StartTime), std::to_string(r.EndTime), r.Status, r.Size};
}

}  // namespace database
