/*
 * Checks the literals of both dialects against exact expected texts, from the empty string to
 * quotes and backslashes.
 */
#include "sqlDrivers/literals.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlLiterals, QuotesPerDialect) {
  struct Case {
    std::string in, mssql, postgres;
  };
  // The C++ escapes hide the real lengths: the input "\\'" is a backslash and a quote, which SQL
  // Server gets as '\''' and PostgreSQL as E'\\'''.
  const Case cases[] = {
      {"", "''", "''"},
      {"2024-05-01 10:00:00", "'2024-05-01 10:00:00'", "'2024-05-01 10:00:00'"},
      {"O'Brien", "'O''Brien'", "'O''Brien'"},
      {"'; DROP TABLE x; --", "'''; DROP TABLE x; --'", "'''; DROP TABLE x; --'"},
      // A trailing backslash must not swallow the closing quote on PostgreSQL.
      {"C:\\dir\\", "'C:\\dir\\'", "E'C:\\\\dir\\\\'"},
      {"\\'", "'\\'''", "E'\\\\'''"},
      {"Europe/Berlin", "'Europe/Berlin'", "'Europe/Berlin'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlDrivers::MSSQLLiteral(c.in), c.mssql) << c.in;
    EXPECT_EQ(sqlDrivers::PostgresLiteral(c.in), c.postgres) << c.in;
  }
  EXPECT_EQ(sqlDrivers::MSSQLLiteralList({"a", "b'c"}), "'a', 'b''c'");
  // The escape form is chosen per value, so one list can mix both forms.
  EXPECT_EQ(sqlDrivers::PostgresLiteralList({"a", "b\\"}), "'a', E'b\\\\'");
  // No values give an empty text, without parentheses or quotes.
  EXPECT_EQ(sqlDrivers::MSSQLLiteralList({}), "");
}

}  // namespace
