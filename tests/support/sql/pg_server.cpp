#include "support/sql/pg_server.h"

#include <cstdlib>
#include <string>

namespace testsupport::sql {

std::optional<sqlDrivers::PostgresConfig> TestPostgresConfig() {
  auto get = [](const char* k) -> std::optional<std::string> {
    const char* v = std::getenv(k);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  auto host = get("QUENMAR_TEST_PG_HOST"), port = get("QUENMAR_TEST_PG_PORT"), user = get("QUENMAR_TEST_PG_USER"),
       pw = get("QUENMAR_TEST_PG_PASSWORD"), db = get("QUENMAR_TEST_PG_DB");
  if (!host || !port || !user || !pw || !db || port->empty()) return std::nullopt;
  sqlDrivers::PostgresConfig c;
  c.DatabaseHost = *host;
  c.DatabasePort = std::stoll(*port);
  c.DatabaseName = *db;
  c.Username = *user;
  c.Password = *pw;
  return c;
}

}  // namespace testsupport::sql
