/*
 * Builds the libpq connection text, makes a pool that opens connections from it and proves one
 * with a round trip. Setup has to come first, since the text is made from config_. The pool is
 * stored in db_ only after the ping succeeds, so a failed Connect leaves db_ as it was.
 */
#include <libpq-fe.h>

#include <fmt/format.h>

#include "sqlDrivers/postgres/postgres.h"

namespace sqlDrivers {

namespace {
// The value it's becomes 'it\'s'; an empty value still gives a pair of quotes.
std::string Quote(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string ConnError(PGconn* c) {
  std::string m = c ? PQerrorMessage(c) : "out of memory";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}
}  // namespace

PgConn::~PgConn() {
  if (conn) PQfinish(conn);
}

std::string PostgresConnectionText(const PostgresConfig& c) {
  return fmt::format("host={} port={} dbname={} user={} password={} sslmode=prefer connect_timeout={}",
                     Quote(c.DatabaseHost), c.DatabasePort, Quote(c.DatabaseName), Quote(c.Username),
                     Quote(c.Password), PostgresConnectSeconds);
}

utils::Status PostgresDriver::Connect() {
  std::string text = PostgresConnectionText(config_);
  // The text is captured by value because the pool may open connections long after Connect has
  // returned.
  auto open = [text]() -> utils::Result<std::unique_ptr<PgConn>> {
    PGconn* c = PQconnectdb(text.c_str());
    // Owned before the status check, since libpq wants PQfinish for a failed connection too.
    auto conn = std::make_unique<PgConn>(c);
    if (!c || PQstatus(c) != CONNECTION_OK)
      return utils::Fail(utils::Wrapf(utils::Error(ConnError(c)), "failed to open PostgreSQL connection: {}"));
    return conn;
  };
  auto usable = [](PgConn& c) { return PQstatus(c.conn) == CONNECTION_OK; };
  auto pool = PgPool::Make(open, PostgresPoolLimits, usable);

  auto lease = pool->Acquire();
  if (!lease) return std::unexpected(lease.error());
  // The ping: one round trip on the new connection.
  PGresult* r = PQexec((*lease)->conn, "SELECT 1");
  bool ok = r && PQresultStatus(r) == PGRES_TUPLES_OK;
  // The message is copied here because PQclear frees the result's own text.
  std::string why = ok ? "" : (r ? PQresultErrorMessage(r) : ConnError((*lease)->conn));
  if (r) PQclear(r);
  if (!ok) {
    lease->MarkBroken();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return utils::Fail(utils::Wrapf(utils::Error(why), "error pinging PostgreSQL: {}"));
  }
  lease->Release();
  db_ = std::move(pool);
  return utils::Ok();
}

}  // namespace sqlDrivers
