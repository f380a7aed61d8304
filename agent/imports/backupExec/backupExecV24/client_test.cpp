// The row readers of the three queries, on cursors of fixture rows.
#include "imports/backupExec/backupExecV24/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/backupExec/fixtures.h"
#include "support/imports/kit.h"
#include "support/sql/fake_driver.h"

namespace backupExecV24 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testsupport::backupExec;
using testsupport::sql::FakeRows;

// One cursor positioned on one row given by position.
template <typename Read>
auto ReadOne(const std::vector<std::string>& columns, sqlDrivers::Row row, Read read) {
  // The cells must follow the order of columns, because the readers look them up by position.
  FakeRows rows({.columns = columns, .rows = {std::move(row)}, .types = IdTypes(columns.size())});
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // returns one.
  EXPECT_TRUE(rows.Next());
  return read(rows);
}

// A row that reads without error, in the column order of JobSessionQuery. The tests copy it and
// change single cells: 0 is the id, 3 the status, 4 the size, 7 the logs and 8 the expiry. Status
// 6 does not count as success, so its logs are parsed.
sqlDrivers::Row GoodJob() {
  return {WireBytes(kJob2), "1714568400", "1714569000", "6", "0", "Daily Servers", "fs&amp;db",
          "message::Disk full, date::1714568500, errorCode::57", "1714654800", "Incremental"};
}

class BackupExecRows : public testsupport::ImporterTest {};

}  // namespace

// Stands outside the unnamed namespace because gtest finds PrintTo by argument-dependent lookup,
// which searches the namespace of jobSessionItem itself. A failed comparison then prints the
// fields as {Daily Servers|6|...}.
void PrintTo(const jobSessionItem& i, std::ostream* os) {
  *os << fmt::format("{{{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}}}", i.PolicyName, i.Status, i.StartTime, i.EndTime, i.Size,
                     i.SessionId, i.Level, i.ExpirationAt, i.Type, i.Assets, i.Logs);
}

namespace {

// Follows a full row through ReadJobSessionRow. The asset keeps its &amp; undecoded, the level
// comes out in lower case, and the message keeps the ", " that stood before "date::".
TEST_F(BackupExecRows, AJobRowBecomesOneItem) {
  auto item = ReadOne(kJobColumns, GoodJob(), ReadJobSessionRow);
  ASSERT_TRUE(item) << item.error().text();
  EXPECT_EQ(*item, (jobSessionItem{"Daily Servers", "6", 1714568400, 1714569000, "0",
                                   "3d2c1b0a-5f4e-7160-8293-a4b5c6d7e8f9", "incremental", 1714654800, "backup",
                                   utils::AssetsJson({{"fs&amp;db"}}), utils::LogsJson({{"1714568500", "57", "Disk full, "}})}));

  // Logs: NULL and a job that succeeded give the empty text; the raw status is kept as it is.
  auto row = GoodJob();
  // With NULL logs the reader skips parseLogs, so Logs stays empty.
  row[7] = std::nullopt;
  EXPECT_EQ(ReadOne(kJobColumns, row, ReadJobSessionRow)->Logs, "");
  row = GoodJob();
  // The logs cell is still filled here, so the empty result comes from parseLogs being given
  // status 19, not from a NULL.
  row[3] = "19";
  auto ok = ReadOne(kJobColumns, row, ReadJobSessionRow);
  EXPECT_EQ(ok->Logs, "");
  EXPECT_EQ(ok->Status, "19");
  // An expiry past 2038 and sizes beyond 32 bits come through whole.
  row = GoodJob();
  // 4102444799 is above 2147483647, the largest signed 32-bit value, so a narrower time anywhere
  // in the reader would show up here.
  row[8] = "4102444799";
  // This is the largest unsigned 64-bit number; a signed size could not hold it.
  row[4] = "18446744073709551615";
  auto big = ReadOne(kJobColumns, row, ReadJobSessionRow);
  EXPECT_EQ(big->ExpirationAt, 4102444799);
  EXPECT_EQ(big->Size, "18446744073709551615");
}

// NULL anywhere but the id and the logs, or a negative size, fails the row with an error naming the column and
// the job as SQL Server shows its id.
TEST_F(BackupExecRows, AJobRowThatCannotBeReadNamesColumnAndJob) {
  // Each case replaces one cell of a good row. Columns 0 and 7 have no NULL case because the scan
  // accepts NULL in both.
  struct Case {
    size_t column;
    sqlDrivers::Cell value;
    std::string error;
  } cases[] = {
      {1, std::nullopt, "name \"startTime\": converting NULL to int64 is unsupported"},
      {2, std::nullopt, "name \"endTime\": converting NULL to int64 is unsupported"},
      {3, std::nullopt, "name \"status\": converting NULL to int64 is unsupported"},
      {4, std::nullopt, "name \"size\": converting NULL to uint64 is unsupported"},
      {4, "-1", "name \"size\": converting \"-1\" to uint64: invalid syntax"},
      {5, std::nullopt, "name \"PolicyName\": converting NULL to string is unsupported"},
      {6, std::nullopt, "name \"assets\": converting NULL to string is unsupported"},
      {8, std::nullopt, "name \"expirationAt\": converting NULL to int64 is unsupported"},
      {9, std::nullopt, "name \"jobLevel\": converting NULL to string is unsupported"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so the replaced cell is the only possible cause of the error.
    auto row = GoodJob();
    row[c.column] = c.value;
    auto item = ReadOne(kJobColumns, row, ReadJobSessionRow);
    ASSERT_FALSE(item) << c.column;
    EXPECT_TRUE(item.error().isLocation());
    // Only the start is compared, because the path is followed by a position in client.cpp that
    // moves with every edit there.
    EXPECT_THAT(item.error().text(), StartsWith("Error: reading job " + kJob2 + ": sql: Scan error on column index " +
                                                std::to_string(c.column) + ", " + c.error + "\nPath: imports/backupExec/"
                                                "backupExecV24/client.cpp:"));
  }
  // A conversion failure is met before a bad id.
  auto row = GoodJob();
  // Both the id and the start time are bad. The scan runs before sessionIdOf, so column 1 is
  // reported, and the five-byte id appears as hex.
  row[0] = "short";
  row[1] = std::nullopt;
  auto item = ReadOne(kJobColumns, row, ReadJobSessionRow);
  ASSERT_FALSE(item);
  EXPECT_THAT(item.error().text(), HasSubstr("reading job 0x73686F7274: sql: Scan error on column index 1"));
}

// A job id that is not 16 bytes fails unwrapped; a restore id wrapped.
TEST_F(BackupExecRows, AnIdThatIsNot16BytesFails) {
  // NULL and the empty string both count as 0 bytes, 15 is one short, and kJob1 is the id as 36
  // characters of text, which is not accepted in place of the raw bytes.
  for (const auto& [id, got] : {std::pair{sqlDrivers::Cell(std::nullopt), 0}, {sqlDrivers::Cell(""), 0},
                                {sqlDrivers::Cell(std::string(15, 'x')), 15}, {sqlDrivers::Cell(kJob1), 36}}) {
    const std::string want = fmt::format("failed to parse SessionId as UUID: invalid UUID (got {} bytes)", got);
    auto job = GoodJob();
    job[0] = id;
    auto item = ReadOne(kJobColumns, job, ReadJobSessionRow);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().text(), want);
    EXPECT_FALSE(item.error().isLocation());

    // The other four cells are readable, so the failure can come only from the id.
    auto restore = ReadOne(kRestoreColumns, {id, "1", "2", "19", "3"}, ReadRestoreRow);
    ASSERT_FALSE(restore);
    EXPECT_TRUE(restore.error().isLocation());
    EXPECT_THAT(restore.error().text(), StartsWith("Error: " + want + "\nPath: imports/backupExec/backupExecV24/client.cpp:"));
  }
}

TEST_F(BackupExecRows, RestoreRows) {
  auto item = ReadOne(kRestoreColumns, {WireBytes(kRestore1), "1714573000", "1714573300", "19", "2048"}, ReadRestoreRow);
  ASSERT_TRUE(item) << item.error().text();
  // The item lists Status first, while the row holds it in column 3 after the two times.
  EXPECT_EQ(*item, (restoreItem{"19", 1714573000, 1714573300, "2048", "efbeadde-0100-0302-0405-060708090a0b"}));

  // A NULL status is reported as a conversion to string, not to int64 as for jobs, because
  // ReadRestoreRow scans it as text.
  struct Case {
    size_t column;
    sqlDrivers::Cell value;
    std::string error;
  } cases[] = {
      {1, std::nullopt, "name \"startTime\": converting NULL to int64 is unsupported"},
      {2, "soon", "name \"endTime\": converting \"soon\" to int64: invalid syntax"},
      {3, std::nullopt, "name \"status\": converting NULL to string is unsupported"},
      {4, "-2048", "name \"size\": converting \"-2048\" to uint64: invalid syntax"},
  };
  for (const auto& c : cases) {
    // Rebuilt in each pass so that a bad cell from one case does not carry over into the next.
    sqlDrivers::Row row = {WireBytes(kRestore1), "1714573000", "1714573300", "19", "2048"};
    row[c.column] = c.value;
    auto r = ReadOne(kRestoreColumns, row, ReadRestoreRow);
    ASSERT_FALSE(r) << c.column;
    EXPECT_TRUE(r.error().isLocation());
    EXPECT_THAT(r.error().text(), StartsWith("Error: reading restore job " + kRestore1 +
                                             ": sql: Scan error on column index " + std::to_string(c.column) + ", " +
                                             c.error));
  }
}

TEST_F(BackupExecRows, PolicyRows) {
  // An empty policy name is accepted while a NULL one fails the row. A NULL asset and an empty
  // asset both end as the empty string.
  struct Case {
    sqlDrivers::Row row;
    std::string want;  // "name|asset", or the error's start
  } cases[] = {
      {{"1", "Daily", "C:"}, "Daily|C:"},
      {{"1", "Daily", std::nullopt}, "Daily|"},
      {{"1", "", ""}, "|"},
      {{"1", "R&D", "fs&amp;db"}, "R&D|fs&amp;db"},
      {{"7", std::nullopt, "C:"},
       "Error: reading policy 7: sql: Scan error on column index 1, name \"PolicyName\": converting NULL to string"},
      {{std::nullopt, "Daily", "C:"},
       "Error: reading policy NULL: sql: Scan error on column index 0, name \"PolicyID\": converting NULL to string"},
  };
  for (const auto& c : cases) {
    // Built without ReadOne, which would add IdTypes; the policy id is scanned as plain text.
    FakeRows rows({.columns = kPolicyColumns, .rows = {c.row}});
    ASSERT_TRUE(rows.Next());
    auto p = ReadPolicyRow(rows);
    // One want field serves both outcomes: a row that reads when an error was expected fails the
    // comparison, and so does the reverse.
    if (p)
      EXPECT_EQ(p->PolicyName + "|" + p->AssetName, c.want);
    else
      EXPECT_THAT(p.error().text(), StartsWith(c.want));
  }
}

}  // namespace
}  // namespace backupExecV24
