#pragma once
// The throwaway PostgreSQL server that scripts/pg-test-server starts for the tests.
#include <optional>
#include <string>

#include "sqlDrivers/postgres/postgres.h"

namespace testsupport::sql {

// The server's login from QUENMAR_TEST_PG_HOST/_PORT/_USER/_PASSWORD/_DB; nullopt when they are not set.
std::optional<sqlDrivers::PostgresConfig> TestPostgresConfig();

// Held by a test that creates or fills tables in the test database: tests of separate processes (ctest -j) that
// use the same tables wait for each other. Waits at most five minutes, then throws.
class PostgresSchemaLock {
 public:
  explicit PostgresSchemaLock(const std::string& name);
  ~PostgresSchemaLock();
  PostgresSchemaLock(const PostgresSchemaLock&) = delete;
  PostgresSchemaLock& operator=(const PostgresSchemaLock&) = delete;

 private:
  int fd_ = -1;
};

// Why PostgreSQL tests skip, for GTEST_SKIP() when TestPostgresConfig() is empty.
inline constexpr const char* kNoPostgresServer =
    "no test PostgreSQL server: QUENMAR_TEST_PG_* are not set (run eval \"$(bash scripts/pg-test-server start)\" "
    "or bash scripts/test)";

}  // namespace testsupport::sql
