/*
 * Checks how the text cells of a result row turn into typed values, with FakeRows serving canned
 * rows in place of a database. The tests build a row set, call Next to step onto a row, then read
 * cells by zero-based index or several at once through Scan. A refused read comes back as a false
 * result and leaves the other cells readable. A broken cursor shows up in Err once Next has
 * returned false.
 */
#include <gtest/gtest.h>

#include "support/sql/fake_driver.h"

namespace {

using sqlDrivers::ColumnType;
using testsupport::sql::FakeResult;
using testsupport::sql::FakeRows;

TEST(SqlRows, ReadersConvertCellsAndRefuseNull) {
  // 16 bytes of a uniqueidentifier as SQL Server sends them, and the same id in RFC order.
  const std::string mixed("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  // The two texts differ only in the first three groups: the 4-, 2- and 2-byte groups are reversed
  // in the mixed form (33 22 11 00 for 00112233), while the last eight bytes are the same in both.
  const std::string rfc("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  FakeRows rows({.columns = {"n", "neg", "txt", "null", "flag", "when", "guid", "uuid", "f"},
                 .rows = {{"42", "-7", "a b", std::nullopt, "t", "2024-05-01 10:00:00.123", mixed, rfc, "1.5"}},
                 .types = {ColumnType::Integer, ColumnType::Integer, ColumnType::Text, ColumnType::Text,
                           ColumnType::Bool, ColumnType::Time, ColumnType::GuidMixed, ColumnType::Guid}});
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(*rows.Int64(0), 42);
  EXPECT_EQ(*rows.String(0), "42");
  EXPECT_EQ(*rows.Int64(1), -7);
  EXPECT_EQ(*rows.Int32(1), -7);
  // A minus sign is a failure for the unsigned reader, not a wrap to a huge value.
  EXPECT_FALSE(rows.Uint64(1));
  EXPECT_EQ(*rows.Uint64(0), 42u);
  EXPECT_FALSE(rows.Int64(2));
  EXPECT_TRUE(rows.IsNull(3));
  EXPECT_EQ(rows.String(3).error().text(),
            "sql: Scan error on column index 3, name \"null\": converting NULL to string is unsupported");
  EXPECT_FALSE(rows.Int64(3));
  EXPECT_FALSE(rows.Bytes(3));
  // Two layers: the outer result says the read worked, the inner optional is empty for NULL.
  // String on the same cell fails instead.
  EXPECT_EQ(*rows.NullString(3), std::nullopt);
  EXPECT_EQ(*rows.NullString(2), "a b");
  EXPECT_TRUE(*rows.Bool(4));
  // The .123 in the cell is dropped, leaving whole seconds.
  EXPECT_EQ(rows.Time(5)->unix, 1714557600);
  EXPECT_TRUE(rows.Time(5)->zone.IsUTC());
  EXPECT_EQ(*rows.String(6), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(*rows.Bytes(6), mixed);  // raw bytes in the order received
  EXPECT_EQ(*rows.String(7), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_DOUBLE_EQ(*rows.Float64(8), 1.5);
  // "1.5" is refused as an integer rather than cut to 1.
  EXPECT_FALSE(rows.Int64(8));
  EXPECT_FALSE(rows.String(9));  // no such column
  EXPECT_FALSE(rows.Next());
}

TEST(SqlRows, NumbersOutOfRangeFail) {
  FakeRows rows({.columns = {"big", "huge"}, .rows = {{"4294967296", "18446744073709551616"}}});
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(*rows.Int64(0), 4294967296);
  // 4294967296 is 2^32, so it fits 64 bits but must not be truncated to 0 here.
  EXPECT_FALSE(rows.Int32(0));
  // 18446744073709551616 is 2^64, one more than the largest uint64_t.
  EXPECT_FALSE(rows.Uint64(1));
  EXPECT_FALSE(rows.Int64(1));
}

TEST(SqlRows, TimeForms) {
  struct Case {
    const char* text;
    int64_t unix;
    int offset;
  };
  const Case cases[] = {
      {"2024-05-01 10:00:00", 1714557600, 0},
      {"2024-05-01T10:00:00Z", 1714557600, 0},
      {"2024-05-01 10:00:00+02", 1714550400, 7200},
      {"2024-05-01 10:00:00.1234567 +02:00", 1714550400, 7200},
      // Fractions of any length are dropped, never rounded.
      {"2024-05-01 10:00:00.999", 1714557600, 0},
      {"2024-05-01 10:00:00.999999Z", 1714557600, 0},
      {"2024-05-01 10:00:00.9999999", 1714557600, 0},
      {"2024-05-01T10:00:00.999999999+02:00", 1714550400, 7200},
      {"2024-05-01 10:00:00-05:30", 1714577400, -19800},
      {"2024-05-01", 1714521600, 0},
  };
  for (const auto& c : cases) {
    FakeRows rows({.columns = {"t"}, .rows = {{c.text}}});
    ASSERT_TRUE(rows.Next());
    auto t = rows.Time(0);
    ASSERT_TRUE(t) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->unix, c.unix) << c.text;
    // Offsets are seconds east of UTC: -05:30 is -(5 * 3600 + 30 * 60) = -19800, and the instant
    // is 19800 later than the same clock time in UTC.
    EXPECT_EQ(t->zone.OffsetAt(t->unix), c.offset) << c.text;
  }
  // Empty text, a non-date, month 13 and trailing words after a valid time all fail.
  for (const char* bad : {"", "yesterday", "2024-13-01 00:00:00", "2024-05-01 10:00:00 later"}) {
    FakeRows rows({.columns = {"t"}, .rows = {{bad}}});
    ASSERT_TRUE(rows.Next());
    EXPECT_FALSE(rows.Time(0)) << bad;
  }
}

TEST(SqlRows, ScanReadsColumnsInOrderAndStopsAtTheFirstFailure) {
  FakeRows rows({.columns = {"id", "name", "size", "logs"},
                 .rows = {{"7", "job", "1024", std::nullopt}, {"8", std::nullopt, "1", "x"}}});
  ASSERT_TRUE(rows.Next());
  int64_t id = 0;
  std::string name;
  uint64_t size = 0;
  // Starts filled so that the NULL in the first row has to clear it.
  std::optional<std::string> logs = "stale";
  ASSERT_TRUE(rows.Scan(id, name, size, logs));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(name, "job");
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(logs, std::nullopt);
  ASSERT_TRUE(rows.Next());
  auto st = rows.Scan(id, name, size, logs);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("column index 1, name \"name\""), std::string::npos);
  // Targets before the failing column are already overwritten, so a failed Scan leaves a mix of
  // new and old values.
  EXPECT_EQ(id, 8);
  EXPECT_EQ(size, 1024u);  // not reached
}

TEST(SqlRows, CursorErrorEndsIteration) {
  FakeRows rows({.columns = {"a"}, .rows = {{"1"}, {"2"}, {"3"}},
                 .cursorError = utils::Error("connection reset"), .rowsBeforeError = 1});
  ASSERT_TRUE(rows.Next());
  EXPECT_FALSE(rows.Next());
  // Asking again after the failure must not resume with the rows still left.
  EXPECT_FALSE(rows.Next());
  ASSERT_FALSE(rows.Err());
  EXPECT_EQ(rows.Err().error().text(), "connection reset");
}

}  // namespace
