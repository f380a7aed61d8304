// The one epoch-seconds form of SQL Server texts, evaluated over the parsed text by a model of the server's
// DATEDIFF and DATEADD, and the floor of window bounds.
#include <gtest/gtest.h>

#include "sqlDrivers/literals.h"
#include "support/sql/tsql_model.h"
#include "utils/times.h"

namespace {

using testsupport::sql::DateTimeMs;
using testsupport::sql::EvaluateExpr;
using testsupport::sql::ModelServer;
using testsupport::sql::ModelValue;

// GETUTCDATE() of the model: 2024-05-01 12:34:56.789.
const int64_t kNowMs = utils::FromCivil({2024, 5, 1, 12, 34, 56}) * 1000 + 789;

// The expected number is the local reading minus the offset, with the fraction floored: 08:00 at
// -180 minutes is 11:00 UTC, 1714561200, and half a second before 1970 is -1, not 0. The two
// failing rows leave the datetime range when shifted: 1753-01-01 00:00 at 330 would be 18:30 on
// the last day of 1752, and the end of 9999 at -180 would fall in the year 10000.
TEST(MSSQLEpochSeconds, GivesUnixSecondsOverTheWholeDatetimeRange) {
  struct Case {
    std::string local;  // the column's value: the server's clock reading
    int offsetMinutes;  // the server's distance from UTC
    std::optional<int64_t> unix;  // nullopt: the server itself fails the query (the shift leaves datetime's range)
  };
  const Case cases[] = {
      {"1753-01-01 00:00:00", 0, -6847804800},
      {"1753-01-01 00:00:00", -180, -6847794000},
      {"1753-01-01 00:00:00", 330, std::nullopt},
      {"1969-07-20 20:17:40", 0, -14182940},
      {"1969-07-20 20:17:40", -180, -14172140},
      {"1969-12-31 23:59:59.500", 0, -1},
      {"1970-01-01 00:00:00", 0, 0},
      {"2024-05-01 08:00:00", -180, 1714561200},
      {"2024-05-01 13:30:00.997", 330, 1714550400},
      {"2038-01-19 03:14:07", 0, 2147483647},
      {"2038-01-19 03:14:08", 0, 2147483648},
      {"2038-01-19 00:14:08", -180, 2147483648},
      {"2099-12-31 23:59:59", 0, 4102444799},
      {"2099-12-31 23:59:59", 330, 4102424999},
      {"9999-12-31 23:59:59.997", 0, 253402300799},
      {"9999-12-31 23:59:59.997", 330, 253402280999},
      {"9999-12-31 23:59:59.997", -180, std::nullopt},
  };
  const std::string expr = sqlDrivers::MSSQLEpochSeconds("bs.backup_start_date");
  for (const auto& c : cases) {
    auto at = DateTimeMs(c.local);
    ASSERT_TRUE(at) << c.local;
    // The value is bound under the same column name that was put into the expression.
    auto v = EvaluateExpr(expr, {.utcNowMs = kNowMs, .offsetMinutes = c.offsetMinutes}, {{"bs.backup_start_date", *at}});
    std::string what = c.local + " at " + std::to_string(c.offsetMinutes) + " minutes";
    if (!c.unix) {
      EXPECT_FALSE(v) << what;
      continue;
    }
    ASSERT_TRUE(v) << what << ": " << v.error().text();
    // The type is checked for small values as well, because a 32-bit result would be right for
    // them and fail from 2038-01-19 03:14:08 on.
    EXPECT_EQ(v->kind, ModelValue::Kind::BigInt) << what;
    EXPECT_EQ(v->number, *c.unix) << what;
  }
}

// Why the form is what it is: the model holds the server's 32-bit limits.
TEST(MSSQLEpochSeconds, ShorterFormsFailWhereItHolds) {
  // Moves the column to UTC by the distance between the server's two clocks. The cases below run
  // at offset 0, so the shift is zero and a failure comes from the arithmetic around it.
  const std::string utc = "DATEADD(MINUTE, DATEDIFF(MINUTE, GETDATE(), GETUTCDATE()), c)";
  struct Case {
    const char* what;
    std::string expr;
    std::string local;
    std::optional<int64_t> value;
  };
  // The 32-bit limit is 2147483647. 2038-01-20 is day 24856, and 24856 * 86400 is 2147558400, so
  // the product overflows although the day count itself is small. The last two rows show that
  // DATEDIFF counts boundaries, not elapsed time: one second across midnight is already one day.
  const Case cases[] = {
      {"one DATEDIFF in seconds, last second it holds", "DATEDIFF(SECOND, '1970-01-01 00:00:00', " + utc + ")",
       "2038-01-19 03:14:07", 2147483647},
      {"one DATEDIFF in seconds overflows", "DATEDIFF(SECOND, '1970-01-01 00:00:00', " + utc + ")",
       "2038-01-19 03:14:08", std::nullopt},
      {"days times 86400 without BIGINT overflows", "DATEDIFF(DAY, '1970-01-01 00:00:00', " + utc + ") * 86400",
       "2038-01-20 00:00:00", std::nullopt},
      {"the pinned form", sqlDrivers::MSSQLEpochSeconds("c"), "2038-01-19 03:14:08", 2147483648},
      {"DATEDIFF counts boundaries crossed", "DATEDIFF(SECOND, '2024-05-01 10:00:00', c)", "2024-05-01 10:00:01.003", 1},
      {"a day boundary is midnight", "DATEDIFF(DAY, '1969-12-31 23:59:59', c)", "1970-01-01 00:00:00", 1},
  };
  for (const auto& c : cases) {
    // The texts are dereferenced unchecked, so a new case needs a time inside the datetime range.
    auto v = EvaluateExpr(c.expr, {.utcNowMs = kNowMs, .offsetMinutes = 0}, {{"c", *DateTimeMs(c.local)}});
    if (!c.value) {
      EXPECT_FALSE(v) << c.what;
      continue;
    }
    ASSERT_TRUE(v) << c.what << ": " << v.error().text();
    EXPECT_EQ(v->number, *c.value) << c.what;
  }
}

// The model's datetime texts hold what the server's datetime holds, and no more.
TEST(MSSQLEpochSeconds, ModelDatetimesKeepTheServersRange) {
  const int64_t base = utils::FromCivil({2024, 5, 1, 10, 0, 0}) * 1000;
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // Fraction digits are read by place: .12 is 120 ms, and .1234 is cut to 123 ms. A date alone
  // means midnight, 36000000 ms before the base of 10:00. The last datetime ends in .997, so .998
  // is refused, and so is text left over after the time.
  const Case cases[] = {
      {"2024-05-01 10:00:00", base},
      {"2024-05-01 10:00:00.12", base + 120},
      {"2024-05-01 10:00:00.1234", base + 123},
      {"2024-05-01", base - 36000000},
      {"1753-01-01 00:00:00", utils::FromCivil({1753, 1, 1, 0, 0, 0}) * 1000},
      {"1752-12-31 23:59:59", std::nullopt},
      {"9999-12-31 23:59:59.998", std::nullopt},
      {"0001-01-01 00:00:00", std::nullopt},
      {"2024-13-01 00:00:00", std::nullopt},
      {"2024-05-01 10:00:00x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = DateTimeMs(c.text);
    if (!c.ms) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(*v, *c.ms) << c.text;
  }
}

// The text carries no zone: 08:00 at -03:00 is written as 08:00:00, not moved to UTC. The
// comparison with the first datetime uses that same reading, and later bounds pass through
// unchanged.
TEST(MSSQLDateTimeText, BoundsBeforeTheFirstDatetimeAreWrittenAsIt) {
  struct Case {
    const char* rfc3339;
    std::string text;
  };
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", "1753-01-01 00:00:00"},       // a connection's first run
      {"0001-01-01T00:00:00-03:00", "1753-01-01 00:00:00"},
      {"1752-12-31T23:59:59Z", "1753-01-01 00:00:00"},
      {"1753-01-01T02:00:00Z", "1753-01-01 02:00:00"},
      {"1753-01-01T02:00:00+00:00", "1753-01-01 02:00:00"},
      {"1753-01-01T00:30:00+01:00", "1753-01-01 00:30:00"},  // 1752-12-31 23:30 UTC: the zone's clock reading counts
      {"1753-01-01T00:30:00-01:00", "1753-01-01 00:30:00"},
      {"2024-05-01T08:00:00-03:00", "2024-05-01 08:00:00"},
      {"9999-12-31T23:59:59Z", "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    auto t = utils::ParseRFC3339(c.rfc3339);
    ASSERT_TRUE(t) << c.rfc3339;
    EXPECT_EQ(sqlDrivers::MSSQLDateTimeText(*t), c.text) << c.rfc3339;
  }
}

}  // namespace

namespace {

// A column the product keeps in UTC counts from 1970 whatever the server's own distance from UTC, past 2038 too.
TEST(MSSQLUtcEpochSeconds, CountsUtcValuesWithoutTheServersOffset) {
  // The offset must leave no trace in the result. Had the expression shifted by the server's
  // clocks as the local form does, -180 would add 10800 seconds, and the 1753 row at 330 and the
  // 9999 row at -180 would fail outright.
  struct Case {
    std::string utc;
    int64_t unix;
  };
  const Case cases[] = {
      {"1753-01-01 00:00:00", -6847804800}, {"1970-01-01 00:00:00", 0},          {"2024-05-01 08:00:00", 1714550400},
      {"2038-01-19 03:14:08", 2147483648},  {"9999-12-31 23:59:59.997", 253402300799},
  };
  const std::string expr = sqlDrivers::MSSQLUtcEpochSeconds("sl.starttimeutc");
  // The expected numbers are the same in all three rounds.
  for (int offset : {0, -180, 330})
    for (const auto& c : cases) {
      auto at = DateTimeMs(c.utc);
      ASSERT_TRUE(at) << c.utc;
      auto v = EvaluateExpr(expr, {.utcNowMs = kNowMs, .offsetMinutes = offset}, {{"sl.starttimeutc", *at}});
      ASSERT_TRUE(v) << c.utc << ": " << v.error().text();
      // The offset goes into the message because one case runs under several.
      EXPECT_EQ(v->number, c.unix) << c.utc << " at " << offset;
    }
}

}  // namespace
