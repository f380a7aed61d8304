/*
 * Checks parsing, formatting, zone offsets and calendar arithmetic against fixed instants, so the
 * results do not depend on the clock or the machine's local zone. The named-zone cases need a tz
 * database that has Europe/Berlin.
 */
#include "utils/times.h"

#include <gtest/gtest.h>

using namespace utils;

TEST(RFC3339, RoundTripKeepsOffset) {
  // Rows that share a unix value are one instant written with different offsets; out and report
  // must keep the offset of the input, not turn to UTC.
  struct Case { const char *in, *out, *report; int64_t unix; };
  const Case cases[] = {
      {"2024-05-01T13:45:10Z", "2024-05-01T13:45:10Z", "2024-05-01 13:45:10", 1714571110},
      {"2024-05-01T15:45:10+02:00", "2024-05-01T15:45:10+02:00", "2024-05-01 15:45:10", 1714571110},
      {"2024-05-01T08:15:10.999-05:30", "2024-05-01T08:15:10-05:30", "2024-05-01 08:15:10", 1714571110},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01 00:00:00", ZeroTimeUnix},
      // Fractions of any length are dropped, never rounded.
      {"2024-05-01T13:45:10.123456Z", "2024-05-01T13:45:10Z", "2024-05-01 13:45:10", 1714571110},
      {"2024-05-01T13:45:10.1234567Z", "2024-05-01T13:45:10Z", "2024-05-01 13:45:10", 1714571110},
      {"2024-05-01T13:45:10.999999999Z", "2024-05-01T13:45:10Z", "2024-05-01 13:45:10", 1714571110},
      {"2024-05-01T15:45:10.1234567+02:00", "2024-05-01T15:45:10+02:00", "2024-05-01 15:45:10", 1714571110},
      {"2024-05-01T08:15:10.123456789-05:30", "2024-05-01T08:15:10-05:30", "2024-05-01 08:15:10", 1714571110},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->unix, c.unix) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out);
    EXPECT_EQ(FormatReport(*t), c.report);
  }
  // In order: no zone, a month out of range, an offset cut short, no date at all, and a point
  // without digits after it.
  for (const char* bad : {"2024-05-01 13:45:10", "2024-13-01T00:00:00Z", "2024-05-01T13:45:10+2", "x",
                          "2024-05-01T13:45:10.Z"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

TEST(Zone, NamedAndFixed) {
  auto berlin = Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->OffsetAt(1714571110), 7200);  // summer time
  // Midnight UTC on 1 January 2024, so standard time: the offset must follow the instant, not just
  // the zone.
  EXPECT_EQ(berlin->OffsetAt(1704067200), 3600);
  EXPECT_EQ(FormatRFC3339({1714571110, *berlin}), "2024-05-01T15:45:10+02:00");
  EXPECT_EQ(Zone::Fixed(-19800).Name(), "-05:30");
  EXPECT_TRUE(Zone::UTC().IsUTC());
  EXPECT_FALSE(Zone::Named("Nowhere/City"));
}

TEST(AddDate, MonthsAndYearsOverflowTheDayAsTheWallClockReads) {
  // Only the instant is kept, so each case passes its zone separately; the texts must parse, as
  // the result is not checked.
  auto at = [](const char* text) { return utils::ParseRFC3339(text)->unix; };
  auto berlin = *utils::Zone::Named("Europe/Berlin");
  struct Case {
    const char* name;
    const char* from;
    int years, months, days;
    utils::Zone zone;
    const char* want;
  } cases[] = {
      {"one month", "2024-05-01T10:00:00Z", 0, 1, 0, utils::Zone::UTC(), "2024-06-01T10:00:00Z"},
      {"31 Jan + 1 month, leap year", "2024-01-31T00:00:00Z", 0, 1, 0, utils::Zone::UTC(), "2024-03-02T00:00:00Z"},
      {"31 Jan + 1 month", "2023-01-31T00:00:00Z", 0, 1, 0, utils::Zone::UTC(), "2023-03-03T00:00:00Z"},
      {"29 Feb + 1 year", "2024-02-29T12:00:00Z", 1, 0, 0, utils::Zone::UTC(), "2025-03-01T12:00:00Z"},
      {"minus 13 months", "2024-05-15T00:00:00Z", 0, -13, 0, utils::Zone::UTC(), "2023-04-15T00:00:00Z"},
      {"days across a month", "2024-05-30T00:00:00Z", 0, 0, 5, utils::Zone::UTC(), "2024-06-04T00:00:00Z"},
      {"across a DST change keeps the wall clock", "2024-03-30T12:00:00+01:00", 0, 0, 1, berlin,
       "2024-03-31T10:00:00Z"},
      {"fixed zone", "2024-12-31T23:30:00-03:00", 0, 2, 0, utils::Zone::Fixed(-3 * 3600), "2025-03-04T02:30:00Z"},
  };
  // The DST case adds 23 hours, not 24: 12:00+01:00 is 11:00Z, and noon the next day at +02:00 is
  // 10:00Z. In the fixed zone, 31 December plus two months is 1 February plus 30 days, 3 March
  // 23:30, which is 02:30Z on the 4th.
  for (const auto& c : cases)
    EXPECT_EQ(utils::AddDate(at(c.from), c.years, c.months, c.days, c.zone), at(c.want)) << c.name;
}

TEST(RFC3339InUTC, SameInstantWholeSeconds) {
  EXPECT_EQ(*utils::RFC3339InUTC("2024-03-01T10:00:00+02:00"), "2024-03-01T08:00:00Z");
  // The fraction is dropped before the second is added: 00:59:59Z on 2 March becomes 01:00:00Z,
  // with no rounding up.
  EXPECT_EQ(*utils::RFC3339InUTC("2024-03-01T23:59:59.999-01:00", 1), "2024-03-02T01:00:00Z");
  EXPECT_FALSE(utils::RFC3339InUTC("2024-03-01 10:00:00"));
}
