#pragma once
// The part of the product's PostgreSQL configuration database that the importer's texts name, created in the
// test database (tests/support/sql/pg_server.h) and filled with a small installation. Hold
// testsupport::sql::PostgresSchemaLock("veeam") while using it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "sqlDrivers/postgres/postgres.h"

namespace testsupport::veeam {

// A connected driver of the test database, or the error.
utils::Result<std::unique_ptr<sqlDrivers::SQLDriver>> ConnectTestDatabase();

// Runs statements one by one; the first failure names its statement.
utils::Status Exec(sqlDrivers::SQLDriver& db, const std::vector<std::string>& statements);

// Drops and creates the tables, views and the backups-in-repository function.
utils::Status CreateSchema(sqlDrivers::SQLDriver& db);

// Ids of the installation.
std::string Id(int n);  // "00000000-0000-4000-8000-0000000000NN" style, unique per n

// The installation: jobs Daily (two objects, one of them the local server), Copy (a copy policy with two
// workers), Tape (backup to tape: a linked job and a repository holding the backups of "Other"), Files to tape
// (two share hosts) and two jobs left out (created by SYSTEM, no creator); their sessions around the window
// 2024-05-01 10:00:00 to 2024-05-02 10:00:00 (stored local times), logs, tape sets, a media pool, restores.
// version "" leaves the version row out.
utils::Status FillInstallation(sqlDrivers::SQLDriver& db, const std::string& version = "12.1.2.172");

// A connection's settings for the test database, signing in with `password`.
inline std::map<std::string, std::string> PostgresSettings(const sqlDrivers::PostgresConfig& c,
                                                           const std::string& password) {
  return {{"database_type", "postgres"},          {"database_host", c.DatabaseHost},
          {"database_port", std::to_string(c.DatabasePort)}, {"database_name", c.DatabaseName},
          {"database_authentication", "sql"},     {"username", c.Username},
          {"password", password}};
}

}  // namespace testsupport::veeam
