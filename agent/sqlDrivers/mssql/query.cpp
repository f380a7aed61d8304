/*
 * Runs a query text on a pooled connection and feeds its first result set to the caller's handler.
 * Query leases a connection, hands it with a new statement to OdbcRows, executes the batch, and
 * lets FindResultSet move to the first statement that has columns. Describe then reads the column
 * names and types, and Fetch delivers the rows as text or raw bytes. An error whose state marks
 * the connection as lost sets broken_, which Close passes to the pool when it gives the lease
 * back.
 */
#include <sql.h>
#include <sqlext.h>

#include <fmt/format.h>

#include "sqlDrivers/mssql/batch.h"
#include "sqlDrivers/mssql/mssql.h"

namespace sqlDrivers {

namespace {

constexpr SQLSMALLINT kSqlSsTimestampOffset = -155;  // SQL Server's datetimeoffset

// The type is a label for the reader of the row. Decimals and times are still fetched as text, and
// types not listed here count as Text.
ColumnType TypeOf(SQLSMALLINT t) {
  switch (t) {
    case SQL_BIT: return ColumnType::Bool;
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: return ColumnType::Integer;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: return ColumnType::Float;
    case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP: case SQL_DATETIME: case kSqlSsTimestampOffset: return ColumnType::Time;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return ColumnType::Binary;
    case SQL_GUID: return ColumnType::GuidMixed;
    default: return ColumnType::Text;
  }
}

// SQLSTATE class 08 is the standard's class of connection exceptions, such as 08S01 for a failed
// link.
bool Broken(const std::string& state) { return state.starts_with("08"); }

// Owns both the statement and the lease of its connection, and gives them up in Close or, at the
// latest, in the destructor.
class OdbcRows : public Rows {
 public:
  OdbcRows(OdbcPool::Lease lease, SQLHSTMT stmt) : lease_(std::move(lease)), stmt_(stmt) {}
  ~OdbcRows() override { Close(); }

  // Must run once the cursor stands on a result set; until then columns_ is empty and Fetch
  // reports no rows.
  utils::Status Describe() {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &n))) return Failure();
    columns_.clear();
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
      SQLCHAR name[512] = {0};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeCol(stmt_, i, name, sizeof name, &nameLen, &type, &size, &digits, &nullable)))
        return Failure();
      columns_.push_back({reinterpret_cast<char*>(name), TypeOf(type)});
    }
    return utils::Ok();
  }

  void Close() override {
    // The statement is freed before the lease goes back, because it belongs to a connection that
    // another query may then use. Clearing stmt_ makes a second Close harmless to the handle.
    if (stmt_) {
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      stmt_ = nullptr;
    }
    if (lease_) {
      if (broken_) lease_.MarkBroken();
      lease_.Release();
    }
  }

  // Call this before Close: it needs the live statement for the diagnostics, and Close reads the
  // broken_ it sets.
  utils::Error FailureError() {
    std::string state;
    std::string text = OdbcDiagnostics(SQL_HANDLE_STMT, stmt_, &state);
    if (Broken(state)) broken_ = true;
    return utils::Error(text);
  }
  utils::Status Failure() { return utils::Fail(FailureError()); }

 protected:
  utils::Result<bool> Fetch(Row& row) override {
    // A batch without a result set has no columns, and fetching from it would be an ODBC error, so
    // it ends as an empty result.
    if (columns_.empty()) return false;
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) return utils::Fail(FailureError());
    // Cells start as NULL and are filled only when a value arrives, which keeps an empty text
    // apart from NULL.
    row.assign(columns_.size(), std::nullopt);
    for (size_t i = 0; i < columns_.size(); ++i) {
      ColumnType t = columns_[i].type;
      bool binary = t == ColumnType::Binary || t == ColumnType::GuidMixed;
      SQLSMALLINT ctype = binary ? SQL_C_BINARY : SQL_C_CHAR;
      std::string value;
      bool isNull = false;
      char buf[8192];
      // Long values come in parts: a part that did not fit fills the buffer (less the terminator for texts).
      const size_t room = binary ? sizeof buf : sizeof buf - 1;
      for (;;) {
        SQLLEN ind = 0;
        // Columns are read in rising order, since ODBC drivers may refuse SQLGetData in any other.
        rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(i + 1), ctype, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return utils::Fail(FailureError());
        if (ind == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        // The indicator is the length still to come before this call. A text of 10000 bytes
        // reports 10000, over the room of 8191, so 8191 bytes are taken; the next call reports
        // 1809 and ends the loop.
        bool partial = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room);
        value.append(buf, partial ? room : static_cast<size_t>(ind));
        if (!partial) break;
      }
      if (!isNull) row[i] = std::move(value);
    }
    return true;
  }

 private:
  OdbcPool::Lease lease_;
  SQLHSTMT stmt_ = nullptr;
  bool broken_ = false;
};

}  // namespace

utils::Status MSSQLDriver::Query(const std::string& query, const RowHandler& handler) {
  // The pool is there only after a successful Connect.
  if (!db_) return utils::Failf("sql: database is closed");
  auto lease = db_->Acquire();
  if (!lease) return std::unexpected(lease.error());
  SQLHSTMT stmt = nullptr;
  // No OdbcRows exists yet, so the error is read from the connection handle and the lease is
  // marked here.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, (*lease)->dbc, &stmt))) {
    std::string state;
    utils::Error e(OdbcDiagnostics(SQL_HANDLE_DBC, (*lease)->dbc, &state));
    if (Broken(state)) lease->MarkBroken();
    return utils::Fail(e);
  }
  // From here on rows owns the lease and the statement, so every way out, an exception included,
  // closes both.
  OdbcRows rows(std::move(*lease), stmt);
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.data())),
                               static_cast<SQLINTEGER>(query.size()));
  // Success with info counts as Ok, so a server message, such as the one SET LANGUAGE sends, does
  // not fail the batch.
  auto step = [](SQLRETURN r) {
    return r == SQL_NO_DATA ? BatchStep::NoData : SQL_SUCCEEDED(r) ? BatchStep::Ok : BatchStep::Failed;
  };
  // For "SET LANGUAGE English; SELECT ..." the first step has no columns or no data, and
  // SQLMoreResults then moves to the SELECT.
  auto found = FindResultSet(
      step(rc),
      [&](int& n) {
        SQLSMALLINT cols = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &cols))) return false;
        n = cols;
        return true;
      },
      [&] { return step(SQLMoreResults(stmt)); });
  if (found == BatchResult::Failed) {
    // The error is taken before Close frees the statement it is read from.
    utils::Error e = rows.FailureError();
    rows.Close();
    return utils::Fail(e);
  }
  // With no result set found, Describe is skipped and the handler sees no columns and no rows.
  if (found == BatchResult::Found)
    if (auto st = rows.Describe(); !st) {
      rows.Close();
      return st;
    }
  return RunHandler(rows, handler);
}

}  // namespace sqlDrivers
