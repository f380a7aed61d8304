#pragma once
// A thin RAII layer over the SQLite C API: one handle, prepared statements with bound values, row reads.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace utils::sqlite {

// A bound value: NULL, integer, real or text.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

class Stmt;

class Db {
 public:
  Db() = default;
  ~Db() { Close(); }
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept {
    if (this != &o) { Close(); db_ = o.db_; o.db_ = nullptr; }
    return *this;
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens (creating when missing) with a busy wait of busyTimeoutMs on a locked file; extraFlags are further
  // SQLITE_OPEN_* flags (SQLITE_OPEN_NOFOLLOW).
  static Result<Db> Open(const std::string& path, int busyTimeoutMs = 5000, int extraFlags = 0);

  Status Exec(std::string_view sql, const std::vector<Value>& args = {});
  Result<Stmt> Prepare(std::string_view sql, const std::vector<Value>& args = {});
  int64_t LastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
  int Changes() const { return db_ ? sqlite3_changes(db_) : 0; }
  Status Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { Finalize(); }
  Stmt(Stmt&& o) noexcept : st_(o.st_), db_(o.db_) { o.st_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) { Finalize(); st_ = o.st_; db_ = o.db_; o.st_ = nullptr; }
    return *this;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // true: a row is ready; false: done.
  Result<bool> Step();
  Status Bind(const std::vector<Value>& args);
  Status Reset();
  Status Finalize();
  bool IsOpen() const { return st_ != nullptr; }

  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  double Real(int col) const { return sqlite3_column_double(st_, col); }
  std::string Text(int col) const;
  bool IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  int Columns() const { return sqlite3_column_count(st_); }
  sqlite3_stmt* raw() const { return st_; }

 private:
  friend class Db;
  Stmt(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The error of the last call on db, in SQLite's words.
Error LastError(sqlite3* db);
// The text a single-row read gives when no row came back.
inline constexpr const char* NoRowsText = "sql: no rows in result set";

}  // namespace utils::sqlite
