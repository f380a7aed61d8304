/*
 * Checks the size search by itself and then whole restore rows. The size cases pair a message with
 * the bytes expected, and the texts past the signed 64-bit range follow apart because they must
 * fail. The second test processes two good rows, then spoils the second row in one field at a time
 * and compares the error.
 */
#include "imports/arcServeUDP/arcServeUDPV9/restores.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace arcServeUDPV9 {
namespace {

TEST(ArcServeUDPRestores, SizeIsTheFirstNumberWithAnUpperCaseUnit) {
  struct Case {
    std::string log;
    int64_t bytes;
  } cases[] = {
      {"Restored 5 GB of data", 5368709120},
      {"Restored 1.5 KB", 1536},
      {"5GB", 5368709120},
      {"7 B", 7},
      {"2 MB", 2097152},
      {"3 TB", 3298534883328},
      {"1 PB", 1125899906842624},
      {"0.5 B", 0},                                  // truncated toward zero
      {"2.9 B", 2},
      {"Restored 5 gb, then 3 kb", 0},               // lower-case units are no units
      {"first 2 MB then 5 GB", 2097152},             // the first of two sizes
      {"job 12 started|crvnal|restored 10 MB", 10485760},  // a number without a unit is passed over
      {"size:\n4\tKB", 4096},                        // white space, line breaks included
      {"no size at all", 0},
      {"", 0},
      {"8191 PB", 9222246136947933184},              // the last petabytes that fit
      {std::string(400, '9') + " B", 0},             // not a floating value
  };
  for (const auto& c : cases) {
    auto got = getSizeFromLogMessages(c.log);
    ASSERT_TRUE(got) << c.log << ": " << got.error().text();
    EXPECT_EQ(*got, c.bytes) << c.log;
  }
  // 8192 PB is 2^13 * 2^50 = 2^63, one more than the range holds, and the second text writes the
  // same value out in bytes.
  for (const auto& log : {std::string("8192 PB"), std::string("9223372036854775808 B"), std::string("99999999 PB")}) {
    auto got = getSizeFromLogMessages(log);
    EXPECT_FALSE(got) << log;
  }
}

TEST(ArcServeUDPRestores, EvidencesInRowOrder) {
  std::vector<RestoreSession> rows = {
      {"301", "2024-03-01T12:00:00", "2024-03-01T12:10:00.997", 1, "Restored 1.5 KB in 3 files."},
      {"302", "2024-03-01T13:00:00", "2024-03-01T13:00:05", 3, ""},
  };
  auto got = RestoreEvidenceProcessor().Process(rows);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<utils::RestoreEvidence>{{"301", 1709294400, 1709295000, "Finished", "1536"},
                                                       {"302", 1709298000, 1709298005, "Failed", "0"}}));

  // One bad time in the second row discards the first row's evidence too.
  rows[1].EndTime = "13:00";
  auto bad = RestoreEvidenceProcessor().Process(rows);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), ::testing::HasSubstr("parsing time \"13:00\""));

  // The end time is put right again first, because times are converted before the size is read and
  // a bad one would hide the size error.
  rows[1].EndTime = "2024-03-01T13:00:05";
  rows[1].Log = "Restored 9000 PB";
  bad = RestoreEvidenceProcessor().Process(rows);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), ::testing::StartsWith("Error: restore job 302: size 9000 PB out of range\nPath: "));
}

}  // namespace
}  // namespace arcServeUDPV9
