/*
 * Tests the log cutting rules and, beside them, the code tables, the ASCII case helpers and the
 * checked sums. The cut test runs a table of messages and rules through CutLogText. The code table
 * test also reads variables::LogStack, a global it empties before and after, because MapCode's
 * warnings land there.
 */
#include "utils/logcut.h"

#include <gtest/gtest.h>

#include "utils/checked.h"
#include "utils/codes.h"
#include "utils/json.h"
#include "variables/variables.h"

namespace {

// "é" is two bytes; placed so that it straddles the cut at byte 2044.
std::string WithTwoByteAt(size_t size, size_t at) {
  // Two filler bytes are overwritten, so the length stays at size; at + 1 must be below size.
  std::string s(size, 'a');
  s[at] = '\xC3';
  s[at + 1] = '\xA9';
  return s;
}

TEST(LogCut, RulesAtTheEdges) {
  // With keep equal to limit, a 2049-byte message loses one byte and gains three, so the result
  // has 2051 bytes.
  const utils::CutRule longer{.limit = 2048, .cutAtLimit = false, .keep = 2048};
  const utils::CutRule bytes{.limit = 2048, .cutAtLimit = true, .keep = 1021, .onCharBoundary = false};
  struct Case {
    const char* name;
    std::string in;
    utils::CutRule rule;
    std::string want;
  } cases[] = {
      {"2043 kept", std::string(2043, 'a'), utils::DefaultCut, std::string(2043, 'a')},
      {"2044 kept", std::string(2044, 'a'), utils::DefaultCut, std::string(2044, 'a')},
      {"2047 kept", std::string(2047, 'a'), utils::DefaultCut, std::string(2047, 'a')},
      {"2048 cut", std::string(2048, 'a'), utils::DefaultCut, std::string(2044, 'a') + "..."},
      {"2049 cut", std::string(2049, 'a'), utils::DefaultCut, std::string(2044, 'a') + "..."},
      {"char across the cut backs off", WithTwoByteAt(2048, 2043), utils::DefaultCut, std::string(2043, 'a') + "..."},
      {"char ending at the cut stays", WithTwoByteAt(2048, 2042), utils::DefaultCut,
       WithTwoByteAt(2048, 2042).substr(0, 2044) + "..."},
      {"longer-than rule keeps 2048", std::string(2048, 'b'), longer, std::string(2048, 'b')},
      {"longer-than rule cuts 2049", std::string(2049, 'b'), longer, std::string(2048, 'b') + "..."},
      {"byte rule may split", WithTwoByteAt(2048, 1020), bytes, std::string(1020, 'a') + "\xC3..."},
      {"empty", "", utils::DefaultCut, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::CutLogText(c.in, c.rule), c.want) << c.name;
    // Text that ToValidUtf8 leaves unchanged holds no half character. The byte rule is exempt
    // because its case ends the kept part in a lone 0xC3.
    if (c.rule.onCharBoundary) {
      std::string got = utils::CutLogText(c.in, c.rule);
      EXPECT_EQ(utils::json::ToValidUtf8(got), got) << c.name;
    }
  }
}

TEST(LogCut, KeepFirstOrLastEntries) {
  std::vector<int> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(utils::KeepEntries(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // KeepEntries takes its vector by value, so v still has 12 entries here; keeping the last 10
  // skips 12 - 10 = 2.
  EXPECT_EQ(utils::KeepEntries(v, 10, true), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(utils::KeepEntries(std::vector<int>{1, 2}, 10, true), (std::vector<int>{1, 2}));
}

TEST(CodeTables, LookupAndOneWarningPerUnknownValue) {
  static constexpr utils::CodeWord<int> kTable[] = {{0, "success"}, {1, "warning"}, {2, "failed"}};
  variables::LogStack.clear();
  EXPECT_EQ(utils::MapCode<int>(kTable, 2, "unknown", "Unmapped status: 2"), "failed");
  EXPECT_EQ(utils::MapCode<int>(kTable, 7, "unknown", "Unmapped status: 7"), "unknown");
  EXPECT_EQ(utils::MapCode<int>(kTable, 7, "unknown", "Unmapped status: 7"), "unknown");
  EXPECT_EQ(utils::MapCode<int>(kTable, 8, "", "Unmapped status: 8"), "");
  // Four lookups leave two entries: 2 is in the table, 7 is logged once though asked twice, and 8
  // is logged even with an empty fallback.
  ASSERT_EQ(variables::LogStack.size(), 2u);
  EXPECT_EQ(variables::LogStack[0].Message, "Unmapped status: 7");
  EXPECT_EQ(variables::LogStack[0].Severity, 2);
  static constexpr utils::CodeWord<std::string_view> kWords[] = {{"FULL", "full"}, {"INCR", "incremental"}};
  EXPECT_EQ(utils::FindCode<std::string_view>(kWords, std::string("INCR")).value_or(""), "incremental");
  EXPECT_FALSE(utils::FindCode<std::string_view>(kWords, std::string("incr")));
  variables::LogStack.clear();
}

TEST(AsciiCase, LowerAndFold) {
  EXPECT_EQ(utils::ToLowerASCII("Live Update ÄB"), "live update Äb");
  EXPECT_EQ(utils::ToUpperASCII("vEAgent daily_fs ä1"), "VEAGENT DAILY_FS ä1");
  EXPECT_TRUE(utils::EqualFoldASCII("JobId", "jobid"));
  EXPECT_FALSE(utils::EqualFoldASCII("Ä", "ä"));  // only ASCII letters fold
  EXPECT_FALSE(utils::EqualFoldASCII("ab", "abc"));
}

TEST(CheckedSums, OverflowIsAnErrorNamingTheField) {
  EXPECT_EQ(*utils::CheckedAddScaled(1714550400, 30, 86400, "retention"), 1714550400 + 30 * 86400);
  EXPECT_EQ(*utils::CheckedAddScaled(0, -2, 86400, "retention"), -172800);
  // The product alone still fits, less than 86400 below INT64_MAX; adding the start time is what
  // overflows.
  auto over = utils::CheckedAddScaled(1714550400, INT64_MAX / 86400, 86400, "retention days");
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().text().find("retention days out of range"), std::string::npos);
  // INT64_MAX / 2 + 1 is 2^62, so doubling it gives 2^63, one past the largest value.
  EXPECT_FALSE(utils::CheckedMul(INT64_MAX / 2 + 1, 2, "x"));
  EXPECT_FALSE(utils::CheckedAdd(INT64_MIN, -1, "x"));
}

}  // namespace
