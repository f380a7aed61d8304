#pragma once
// The throwaway PostgreSQL server that scripts/pg-test-server starts for the tests.
#include <optional>

#include "sqlDrivers/postgres/postgres.h"

namespace testsupport::sql {

// The server's login from QUENMAR_TEST_PG_HOST/_PORT/_USER/_PASSWORD/_DB; nullopt when they are not set.
std::optional<sqlDrivers::PostgresConfig> TestPostgresConfig();

// Why PostgreSQL tests skip, for GTEST_SKIP() when TestPostgresConfig() is empty.
inline constexpr const char* kNoPostgresServer =
    "no test PostgreSQL server: QUENMAR_TEST_PG_* are not set (run eval \"$(bash scripts/pg-test-server start)\" "
    "or bash scripts/test)";

}  // namespace testsupport::sql
