/*
 * Runs SQL through SQLite's C API and turns its result codes into Status and Result values.
 * Prepare compiles and binds, Step then moves row by row, and Exec does the whole round for
 * statements whose rows are not wanted. Error texts come from the connection, so LastError has to
 * be called before the next call on the same handle.
 */
#include "utils/sqlite.h"

namespace utils::sqlite {

Error LastError(sqlite3* db) {
  if (!db) return Error("sql: database is closed", ErrorKind::Closed);
  return Error(sqlite3_errmsg(db));
}

Result<Db> Db::Open(const std::string& path, int busyTimeoutMs, int extraFlags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | extraFlags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close; a failed open usually
    // still yields a handle that must be closed.
    Error e(fmt::format("unable to open database file {}: {}", path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_close_v2(raw);
    return Fail(std::move(e));
  }
  sqlite3_busy_timeout(raw, busyTimeoutMs);
  return Db(raw);
}

Status Db::Close() {
  if (!db_) return Ok();
  // With statements still open, sqlite3_close_v2 succeeds and puts off the real close until the
  // last one is finalized.
  int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  if (rc != SQLITE_OK) return Failf("close: {}", sqlite3_errstr(rc));
  return Ok();
}

Result<Stmt> Db::Prepare(std::string_view sql, const std::vector<Value>& args) {
  if (!db_) return Fail(Error("sql: database is closed", ErrorKind::Closed));
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    return Fail(LastError(db_));
  // Owned from here on, so a failed Bind still finalizes the statement.
  Stmt s(st, db_);
  if (auto b = s.Bind(args); !b) return Fail(b.error());
  return s;
}

Status Db::Exec(std::string_view sql, const std::vector<Value>& args) {
  auto st = Prepare(sql, args);
  if (!st) return Fail(st.error());
  // Rows are stepped over and dropped: a SELECT with three rows takes four steps.
  for (;;) {
    auto r = st->Step();
    if (!r) return Fail(r.error());
    if (!*r) break;
  }
  return st->Finalize();
}

Status Stmt::Bind(const std::vector<Value>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1, so args[0] goes to index 1.
    int idx = static_cast<int>(i + 1), rc = SQLITE_OK;
    const Value& v = args[i];
    if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(st_, idx);
    else if (auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(st_, idx, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st_, idx, *d);
    else {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, so args need not outlive this call.
      rc = sqlite3_bind_text(st_, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return Fail(LastError(db_));
  }
  return Ok();
}

Result<bool> Stmt::Step() {
  if (!st_) return Fail(Error("sql: statement is closed", ErrorKind::Closed));
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(LastError(db_));
}

Status Stmt::Reset() {
  // sqlite3_reset repeats the error of a failed last step; the bindings are then left as they
  // were.
  if (sqlite3_reset(st_) != SQLITE_OK) return Fail(LastError(db_));
  sqlite3_clear_bindings(st_);
  return Ok();
}

Status Stmt::Finalize() {
  if (!st_) return Ok();
  sqlite3_finalize(st_);  // an earlier step already reported its error
  st_ = nullptr;
  return Ok();
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  // Asked after sqlite3_column_text, which may convert the value, so that the count fits the
  // converted text.
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

}  // namespace utils::sqlite
