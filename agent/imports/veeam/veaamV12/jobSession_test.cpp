/*
 * Tests the expiry rules and the session record without a database: XML options are built from
 * small text helpers, and a lambda or map stands in for the media pool lookup. The first expiry
 * test covers results, with and without retention, and the second covers inputs that must fail.
 * The record test then takes an Expiry as given, so it checks only how BuildJobSession treats one.
 */
#include "imports/veeam/veaamV12/jobSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/kit.h"
#include "utils/times.h"

namespace veaamV12 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Expected times are built with the same default hour as the creation time, since adding days or
// months keeps the time of day.
int64_t At(int64_t y, unsigned mo, unsigned d, unsigned h = 10) { return utils::FromCivil({y, mo, d, h, 0, 0}); }

std::string Options(const std::string& inner) { return "<JobOptionsRoot>" + inner + "</JobOptionsRoot>"; }

// Fills in the three elements that getMediaPoolExpirationDate reads, so that a case can vary one
// of them at a time.
std::string Pool(const std::string& retention, const std::string& type, const std::string& value) {
  return "<MediaPoolOptions><OverwriteRetention>" + retention + "</OverwriteRetention><OverwritePeriod><Type>" + type +
         "</Type><Value>" + value + "</Value></OverwritePeriod></MediaPoolOptions>";
}

TEST(VeeamExpiry, FromTheJobOptions) {
  // The 31st is chosen for the month cases: February and April lack that day, so the carry into
  // the following month becomes visible.
  const int64_t created = At(2023, 1, 31);
  // The two pools have different periods, so the resulting date shows which of them the full flag
  // selected.
  const std::string tape = "<TapeJobBackupOptions><TapeFullMediaPoolId>full-pool</TapeFullMediaPoolId>"
                           "<TapeIncrementalMediaPoolId>inc-pool</TapeIncrementalMediaPoolId></TapeJobBackupOptions>";
  // Only the first three pools give an expiry. "never-pool" fails on the OverwriteRetention word
  // although its period is valid, and "odd-pool" fails on a unit that is not handled.
  std::map<std::string, std::string> pools = {{"full-pool", Pool("Period", "Weeks", "2")},
                                              {"inc-pool", Pool("Period", "Days", "3")},
                                              {"months-pool", Pool("Period", "Months", "1")},
                                              {"never-pool", Pool("Never", "Days", "3")},
                                              {"odd-pool", Pool("Period", "Years", "3")}};
  struct Case {
    std::string name, options;
    bool full;
    std::optional<int64_t> at;  // nullopt: no retention
  };
  // Worked from January 31: 14 days and two weeks both end on February 14, three days on February
  // 3. In the case with unit 1, the short-term value 3 is passed over and RetainDaysToKeep 2 gives
  // February 2. The case with comments reads 1 and 0 as 10 and stops at the child element, so the
  // 5 after it is not counted and the result is February 10.
  const Case cases[] = {
      {"daily retention type", Options("<RetentionType>1</RetentionType><RetainDaysToKeep>14</RetainDaysToKeep>"),
       false, At(2023, 2, 14)},
      {"cycles", Options("<RetentionType>0</RetentionType><RetainCycles>7</RetainCycles>"), false, At(2023, 2, 7)},
      {"cycles, the days element ignored",
       Options("<RetentionType>0</RetentionType><RetainDaysToKeep>14</RetainDaysToKeep>"), false, std::nullopt},
      {"a keep text that is no number", Options("<RetentionType>1</RetentionType><RetainDaysToKeep>x</RetainDaysToKeep>"),
       false, std::nullopt},
      {"short-term months carry over the month end",
       Options("<ShortTermRetention>1</ShortTermRetention><ShortTermRetentionUnit>3</ShortTermRetentionUnit>"), false,
       At(2023, 3, 3)},
      {"short-term three months",
       Options("<ShortTermRetention>3</ShortTermRetention><ShortTermRetentionUnit>3</ShortTermRetentionUnit>"), false,
       At(2023, 5, 1)},
      {"short-term days",
       Options("<ShortTermRetention>5</ShortTermRetention><ShortTermRetentionUnit>2</ShortTermRetentionUnit>"), false,
       At(2023, 2, 5)},
      {"short-term unit 1 leaves it to the retention type",
       Options("<ShortTermRetention>3</ShortTermRetention><ShortTermRetentionUnit>1</ShortTermRetentionUnit>"
               "<RetentionType>1</RetentionType><RetainDaysToKeep>2</RetainDaysToKeep>"),
       false, At(2023, 2, 2)},
      {"found at any depth", "<Outer>" + Options("<RetentionType>1</RetentionType><RetainDaysToKeep>1</RetainDaysToKeep>") +
                                 "</Outer>",
       false, At(2023, 2, 1)},
      {"text before the first child, comments skipped",
       Options("<RetentionType>1</RetentionType><RetainDaysToKeep><!-- c -->1<!-- d -->0<x/>5</RetainDaysToKeep>"), false,
       At(2023, 2, 10)},
      {"tape full session: pool of two weeks", Options(tape), true, At(2023, 2, 14)},
      {"tape incremental session: pool of three days", Options(tape), false, At(2023, 2, 3)},
      {"tape pool of months",
       Options("<TapeJobBackupOptions><TapeFullMediaPoolId>months-pool</TapeFullMediaPoolId></TapeJobBackupOptions>"),
       true, At(2023, 3, 3)},
      {"a pool that never overwrites",
       Options("<TapeJobBackupOptions><TapeFullMediaPoolId>never-pool</TapeFullMediaPoolId></TapeJobBackupOptions>"),
       true, std::nullopt},
      {"a pool period of another unit",
       Options("<TapeJobBackupOptions><TapeFullMediaPoolId>odd-pool</TapeFullMediaPoolId></TapeJobBackupOptions>"), true,
       std::nullopt},
      {"a pool without a row",
       Options("<TapeJobBackupOptions><TapeFullMediaPoolId>gone</TapeFullMediaPoolId></TapeJobBackupOptions>"), true,
       std::nullopt},
      {"tape options without the pool child go on",
       Options("<TapeJobBackupOptions/><RetentionType>1</RetentionType><RetainDaysToKeep>1</RetainDaysToKeep>"), true,
       At(2023, 2, 1)},
      {"no retention element", Options("<Other>1</Other>"), false, std::nullopt},
      {"an empty document", "", false, std::nullopt},
  };
  // Records each requested id, which shows later when the lookup was called and with what.
  std::vector<std::string> asked;
  MediaPoolLookup lookup = [&](const std::string& id) -> utils::Result<std::optional<std::string>> {
    asked.push_back(id);
    auto it = pools.find(id);
    // An unknown pool is a successful answer without a value, not an error;
    // calculateExpirationTime turns it into no retention.
    if (it == pools.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  };
  for (const auto& c : cases) {
    auto e = calculateExpirationTime(c.options, created, c.full, lookup);
    // A case without retention must succeed as well, so stopping here keeps the accesses to e
    // below valid.
    ASSERT_TRUE(e) << c.name << ": " << e.error().text();
    EXPECT_EQ(e->retention, c.at.has_value()) << c.name;
    if (c.at) {
      // On a mismatch the report shows the computed time in readable form beside the raw numbers.
      EXPECT_EQ(e->at, *c.at) << c.name << ": " << utils::FormatReport({e->at, {}});
    }
  }
  // One entry per case that names a pool, in case order. The options with an empty tape element
  // add none, and neither do the cases without tape.
  EXPECT_THAT(asked, ElementsAre("full-pool", "inc-pool", "months-pool", "never-pool", "odd-pool", "gone"));
}

TEST(VeeamExpiry, MalformedDocumentsAndNumbersFail) {
  // Answers any id with the same options, whose value "2 " ends in a blank. The unit and the
  // retention word are valid, so the number is the only cause of failure.
  MediaPoolLookup pools = [](const std::string&) -> utils::Result<std::optional<std::string>> {
    return std::optional<std::string>("<MediaPoolOptions><OverwriteRetention>Period</OverwriteRetention>"
                                      "<OverwritePeriod><Type>Days</Type><Value>2 </Value></OverwritePeriod>"
                                      "</MediaPoolOptions>");
  };
  struct Case {
    std::string name, options, error;
  };
  // Each case breaks one step and expects a piece of that step's message. The blank in " 3"
  // matters because the parser skips none. 99999999999 fits in 64 bits and so passes ParseDecimal;
  // it is the limit of 3650000 days in AddDays that refuses it.
  const Case cases[] = {
      {"not XML", "<JobOptionsRoot><a></JobOptionsRoot>", "parsing the job options"},
      {"a unit that is no number",
       Options("<ShortTermRetention>3</ShortTermRetention><ShortTermRetentionUnit> 3</ShortTermRetentionUnit>"),
       "ShortTermRetentionUnit"},
      {"a value that is no number",
       Options("<ShortTermRetention>3d</ShortTermRetention><ShortTermRetentionUnit>3</ShortTermRetentionUnit>"),
       "ShortTermRetention"},
      {"a retention type that is no number", Options("<RetentionType>daily</RetentionType>"), "RetentionType"},
      {"a pool value with a blank",
       Options("<TapeJobBackupOptions><TapeFullMediaPoolId>p</TapeFullMediaPoolId></TapeJobBackupOptions>"),
       "OverwritePeriod/Value"},
      {"a retention past any calendar",
       Options("<ShortTermRetention>99999999999</ShortTermRetention><ShortTermRetentionUnit>2</ShortTermRetentionUnit>"),
       "out of range"},
  };
  for (const auto& c : cases) {
    // The full flag is true because the pool case supplies only TapeFullMediaPoolId; with false
    // the lookup would not be reached.
    auto e = calculateExpirationTime(c.options, At(2024, 1, 1), true, pools);
    ASSERT_FALSE(e) << c.name;
    EXPECT_THAT(e.error().text(), HasSubstr(c.error)) << c.name;
  }
  // An unclosed root is a parse error, whereas the empty text below has no root at all and
  // succeeds without retention.
  EXPECT_FALSE(getMediaPoolExpirationDate("<MediaPoolOptions>", At(2024, 1, 1)));
  auto none = getMediaPoolExpirationDate("", At(2024, 1, 1));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->retention);
}

class VeeamSessionRecord : public testsupport::ImporterTest {};

// Runs one row through several statuses and expiries to check the parts of the record that depend
// on them.
TEST_F(VeeamSessionRecord, FieldsAssetsLogsAndExpiry) {
  sessionRow row;
  // Differs from the name passed to BuildJobSession, so the check on PolicyName proves that the
  // argument is used and not the row.
  row.PolicyName = "ignored";
  row.SessionId = "s1";
  row.StartTime = 1000;
  row.EndTime = 2000;
  row.Size = 4096;
  row.Level = "full";
  row.Type = 0;
  // Object type 1 is not a share type, so names are not cut down to a host and only the local host
  // names are replaced.
  row.ObjType = 1;
  // The first title holds the characters that the JSON must escape; the second row checks that an
  // empty title, a negative state and a zero time are still written.
  const std::vector<logRow> logs = {{"disk <full> & more", {2}, 1500}, {"", {-1}, 0}};
  struct Case {
    std::string name;
    uint16_t status;
    std::vector<std::string> names;
    Expiry expiry;
    std::string assets, logs;
    int64_t expiresAt;
  };
  // In the first case the repeated vm1 collapses and "This server" becomes "main". The second
  // passes log rows and the time 5000, yet both are dropped: the status is success and retention
  // is false. In the third the expiry 1000 equals StartTime, so 0 is expected.
  const Case cases[] = {
      {"failed: logs, escaped", 2, {"vm1", "vm1", "This server"}, {5000, true},
       R"([{"name":"vm1"},{"name":"main"}])",
       R"([{"date":"1500","error_code":"EFailed","message":"disk \u003cfull\u003e \u0026 more"},{"date":"0","error_code":"ENone","message":""}])",
       5000},
      {"success: no logs text", 0, {}, {5000, false}, "[]", "", 0},
      {"an expiry equal to the start is none", 3, {"a"}, {1000, true}, R"([{"name":"a"}])",
       R"([{"date":"1500","error_code":"EFailed","message":"disk \u003cfull\u003e \u0026 more"},{"date":"0","error_code":"ENone","message":""}])",
       0},
  };
  for (const auto& c : cases) {
    // The row is shared by the cases, so the status has to be set anew in each round.
    row.Status.value = c.status;
    auto s = BuildJobSession("Policy", row, c.names, logs, c.expiry, "main");
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->PolicyName, "Policy") << c.name;
    EXPECT_EQ(s->Assets, c.assets) << c.name;
    EXPECT_EQ(s->Logs, c.logs) << c.name;
    EXPECT_EQ(s->ExpirationAt, c.expiresAt) << c.name;
    EXPECT_EQ(s->Size, "4096");
    EXPECT_EQ(s->Level, "full");
    EXPECT_EQ(s->Type, "backup");
  }
  // Failed without any log rows: the text must be an empty JSON array, unlike the empty text of a
  // successful session.
  row.Status.value = 2;
  auto empty = BuildJobSession("P", row, {}, {}, {}, "main");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Logs, "[]");
  EXPECT_EQ(empty->Status, "Failed");
}

}  // namespace
}  // namespace veaamV12
