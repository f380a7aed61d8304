/*
 * Runs a query text and streams its rows to a handler. Query leases a connection, sends the text,
 * asks for single rows and moves the lease into PgRows; Start finds the first result with columns,
 * Fetch turns results into rows, and Close gives the connection back. libpq takes no new command
 * until PQgetResult has returned null, so reading goes on to that point even after an error or an
 * early stop, and finished_ records that it was reached.
 */
#include <libpq-fe.h>

#include <fmt/format.h>

#include "sqlDrivers/postgres/postgres.h"

namespace sqlDrivers {

namespace {

std::string Trimmed(std::string m) {
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// The server's error of a result, as "ERROR: message (SQLSTATE 42601)".
utils::Error ResultError(PGresult* r, PGconn* c) {
  // Errors raised by libpq itself, such as a lost connection, carry no separate fields, so the
  // whole message is used for them.
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) return utils::Error(Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(c)));
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return utils::Error(fmt::format("{}: {}{}", sev ? sev : "ERROR", primary,
                                  state ? fmt::format(" (SQLSTATE {})", state) : ""));
}

// The type decides how Fetch stores a value: Binary and Guid are decoded from hex, the others keep
// the server's text.
ColumnType TypeOf(Oid oid) {
  switch (oid) {
    case 16: return ColumnType::Bool;
    case 17: return ColumnType::Binary;
    case 20: case 21: case 23: case 26: return ColumnType::Integer;
    case 700: case 701: case 1700: return ColumnType::Float;
    case 1082: case 1114: case 1184: return ColumnType::Time;
    case 2950: return ColumnType::Guid;
    default: return ColumnType::Text;
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea arrives as "\x4142..." and a uuid as 8-4-4-4-12 hex digits; both are kept as their raw bytes.
std::string HexBytes(std::string_view s) {
  if (s.starts_with("\\x")) s.remove_prefix(2);
  std::string out;
  // Holds the first digit of a pair, or -1 between pairs. For "4142" the 4 waits here, and the 1
  // completes 4 * 16 + 1 = 0x41.
  int hi = -1;
  for (char c : s) {
    int v = Hex(c);
    // Passes over the dashes of a uuid without losing a digit that is waiting.
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else { out += static_cast<char>(hi * 16 + v); hi = -1; }
  }
  return out;
}

class PgRows : public Rows {
 public:
  PgRows(PgPool::Lease lease) : lease_(std::move(lease)) {}
  ~PgRows() override { Close(); }

  // Reads up to the first result that has rows (statements without rows, such as SET, are passed over);
  // a failure here is the query's own error.
  utils::Status Start() {
    for (;;) {
      PGresult* r = PQgetResult(lease_->conn);
      // No statement had a result set; this counts as success, and Fetch then reports no rows.
      if (!r) { finished_ = true; return utils::Ok(); }
      auto st = PQresultStatus(r);
      // In single-row mode this result already holds the first row, or marks an empty set, so it
      // is kept for Fetch instead of being cleared.
      if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
        SetColumns(r);
        pending_ = r;
        return utils::Ok();
      }
      if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) { PQclear(r); continue; }
      utils::Error e = ResultError(r, lease_->conn);
      PQclear(r);
      Drain();
      return utils::Fail(e);
    }
  }

  void Close() override {
    // Close may run twice, from Query and from the destructor; a lease already given back ends it
    // here.
    if (!lease_) return;
    if (pending_) { PQclear(pending_); pending_ = nullptr; }
    if (!finished_) {
      // Stopped early: ask the server to stop sending, then read what is left so the connection is free again.
      if (PGcancel* c = PQgetCancel(lease_->conn)) {
        char buf[256];
        // The outcome is not looked at: if the cancel comes too late, Drain simply has more to
        // read.
        PQcancel(c, buf, sizeof buf);
        PQfreeCancel(c);
      }
      Drain();
    }
    // A text such as BEGIN would leave a transaction open, and the next user of the pooled
    // connection would run inside it.
    if (PQstatus(lease_->conn) != CONNECTION_OK || PQtransactionStatus(lease_->conn) != PQTRANS_IDLE)
      lease_.MarkBroken();
    lease_.Release();
  }

 protected:
  utils::Result<bool> Fetch(Row& row) override {
    for (;;) {
      if (finished_) return false;
      PGresult* r = pending_ ? pending_ : PQgetResult(lease_->conn);
      pending_ = nullptr;
      if (!r) { finished_ = true; return false; }
      auto st = PQresultStatus(r);
      if (st == PGRES_SINGLE_TUPLE) {
        int n = PQnfields(r);
        row.assign(n, std::nullopt);
        for (int i = 0; i < n; ++i) {
          // PQgetvalue gives an empty string for a null, so without this check nulls would look
          // like empty text.
          if (PQgetisnull(r, 0, i)) continue;
          std::string v(PQgetvalue(r, 0, i), PQgetlength(r, 0, i));
          ColumnType t = i < static_cast<int>(columns_.size()) ? columns_[i].type : ColumnType::Text;
          row[i] = (t == ColumnType::Binary || t == ColumnType::Guid) ? HexBytes(v) : std::move(v);
        }
        PQclear(r);
        return true;
      }
      if (st == PGRES_TUPLES_OK) {
        // End of this result set; later statements of the text are read and dropped.
        PQclear(r);
        Drain();
        return false;
      }
      if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) { PQclear(r); continue; }
      utils::Error e = ResultError(r, lease_->conn);
      PQclear(r);
      Drain();
      return utils::Fail(e);
    }
  }

 private:
  void SetColumns(PGresult* r) {
    columns_.clear();
    for (int i = 0; i < PQnfields(r); ++i) columns_.push_back({PQfname(r, i), TypeOf(PQftype(r, i))});
  }
  void Drain() {
    while (PGresult* r = PQgetResult(lease_->conn)) PQclear(r);
    finished_ = true;
  }

  PgPool::Lease lease_;
  PGresult* pending_ = nullptr;
  bool finished_ = false;
};

}  // namespace

utils::Status PostgresDriver::Query(const std::string& query, const RowHandler& handler) {
  if (!db_) return utils::Failf("sql: database is closed");
  // libpq takes a C string, so the text would be cut at the NUL and only its first part run.
  if (query.find('\0') != std::string::npos) return utils::Failf("query text holds a NUL byte");
  auto lease = db_->Acquire();
  if (!lease) return std::unexpected(lease.error());
  PGconn* c = (*lease)->conn;
  if (!PQsendQuery(c, query.c_str())) {
    utils::Error e(Trimmed(PQerrorMessage(c)));
    lease->MarkBroken();
    return utils::Fail(e);
  }
  // Has to come right after the send and before the first PQgetResult. Without it all rows would
  // arrive in one PGRES_TUPLES_OK result, which Fetch takes for the end of the set.
  PQsetSingleRowMode(c);
  PgRows rows(std::move(*lease));
  if (auto st = rows.Start(); !st) {
    rows.Close();
    return st;
  }
  return RunHandler(rows, handler);
}

}  // namespace sqlDrivers
