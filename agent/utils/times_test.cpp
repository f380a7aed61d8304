#include "utils/times.h"

#include <gtest/gtest.h>

using namespace utils;

TEST(RFC3339, RoundTripKeepsOffset) {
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
  for (const char* bad : {"2024-05-01 13:45:10", "2024-13-01T00:00:00Z", "2024-05-01T13:45:10+2", "x",
                          "2024-05-01T13:45:10.Z"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

TEST(Zone, NamedAndFixed) {
  auto berlin = Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->OffsetAt(1714571110), 7200);  // summer time
  EXPECT_EQ(berlin->OffsetAt(1704067200), 3600);
  EXPECT_EQ(FormatRFC3339({1714571110, *berlin}), "2024-05-01T15:45:10+02:00");
  EXPECT_EQ(Zone::Fixed(-19800).Name(), "-05:30");
  EXPECT_TRUE(Zone::UTC().IsUTC());
  EXPECT_FALSE(Zone::Named("Nowhere/City"));
}
