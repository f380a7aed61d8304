/*
 * Checks how job rows become job sessions, from the text parsers up to whole rows. The retention,
 * log and time parsers are called directly with small texts, while JobSessionProcessor gets rows
 * built by Row(), with the fields under test changed. The code tables and the policy pass-through
 * have tests of their own. The expected seconds and expiries are worked out from the defaults in
 * Row(), so a change there means recomputing them.
 */
#include "imports/arcServeUDP/arcServeUDPV9/jobSessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/arcServeUDP/arcServeUDPV9/codes.h"
#include "imports/arcServeUDP/arcServeUDPV9/policies.h"
#include "support/imports/kit.h"

namespace arcServeUDPV9 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kSep = utils::LogSeparator;

// Every schedule of a plan with its own count, one per line.
const std::string kAllSchedules =
    "<a:plan>\n"
    "<a:daySchedule><a:retentionCount>7</a:retentionCount></a:daySchedule>\n"
    "<a:weekSchedule><a:enabled>1</a:enabled><a:retentionCount>4</a:retentionCount></a:weekSchedule>\n"
    "<a:monthSchedule>\n  <a:retentionCount>12</a:retentionCount>\n</a:monthSchedule>\n"
    "<a:backupConfiguration><a:retentionCount>30</a:retentionCount></a:backupConfiguration>\n"
    "</a:plan>";

// The flag is compared as a whole value, not as bits: 3 is 1 plus 2 yet gives the backup
// configuration's 30, the same as 0. The count's tag needs a namespace prefix that no line end
// breaks, and a plan with no matching element, no prefix or no digits gives 0 instead of an error.
TEST(ArcServeUDPRetention, ScheduleOfTheFlagAndItsFirstNamespacedCount) {
  struct Case {
    std::string what;
    int64_t flag;
    std::string xml;
    int64_t days;
  } cases[] = {
      {"flag 1: the day schedule", 1, kAllSchedules, 7},
      {"flag 2: the week schedule", 2, kAllSchedules, 4},
      {"flag 4: the month schedule, count on a later line", 4, kAllSchedules, 12},
      {"flag 3: the backup configuration", 3, kAllSchedules, 30},
      {"flag 0: the backup configuration", 0, kAllSchedules, 30},
      {"an upper-case first letter", 0, "<BackupConfiguration><x:retentionCount>5</x:retentionCount>", 5},
      {"a bar in place of the first letter", 0, "<|ackupConfiguration><x:retentionCount>6</x:retentionCount>", 6},
      {"no namespace on the count", 1, "<daySchedule><retentionCount>7</retentionCount></daySchedule>", 0},
      {"the count's tag broken over a line", 1, "<a:daySchedule><x>\n:retentionCount>5</a:retentionCount>", 0},
      {"no element of the flag", 2, "<a:daySchedule><a:retentionCount>7</a:retentionCount></a:daySchedule>", 0},
      {"no digits", 1, "<a:daySchedule><a:retentionCount></a:retentionCount>", 0},
      {"the first count after the element", 1,
       "<a:daySchedule>\n<a:retentionCount>3</a:retentionCount><a:retentionCount>9</a:retentionCount>", 3},
      {"an empty plan", 1, "", 0},
  };
  for (const auto& c : cases) {
    auto days = getRetentionDaysFromXML(c.flag, c.xml);
    ASSERT_TRUE(days) << c.what << ": " << days.error().text();
    EXPECT_EQ(*days, c.days) << c.what;
  }
  // Twenty digits go past the signed 64-bit limit of 9223372036854775807. That has to be an error,
  // since a silent 0 would look like a plan without retention.
  EXPECT_FALSE(getRetentionDaysFromXML(1, "<a:daySchedule><a:retentionCount>99999999999999999999</a:retentionCount>"));
}

TEST(ArcServeUDPLogs, PiecesTimesSeveritiesAndCuts) {
  // Builds one piece in the form the job query gives: time, severity and message joined by
  // underscores. Minute 0 gives 09:00:00.250, which reads as 1709283600 once the fraction is
  // dropped, and each further minute adds 60.
  auto line = [](int minute, const std::string& severity, const std::string& message) {
    return fmt::format("2024-03-01T09:{:02}:00.250_{}_{}", minute, severity, message);
  };
  auto join = [](const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : kSep) + l;
    return s;
  };
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(line(i, "1", "m" + std::to_string(i)));
  std::vector<std::string> badFirst = twelve;
  // The broken piece still uses up one of the nine places: pieces 0 to 8 are looked at, piece 0
  // gives no entry, so m1 to m8 remain and the array holds eight.
  badFirst[0] = "no underscores here";

  // The cut cases rest on a limit of 1024 bytes: a longer message keeps at most 1021 bytes and
  // gains three dots, 1024 again in all. With 1020 x and a two-byte letter, a cut at 1021 would
  // split the letter, so 1020 bytes plus the dots come out, 1023 in all.
  struct Case {
    std::string what;
    std::string logs;
    size_t entries;
    std::string first;  // the first entry's message
  } cases[] = {
      {"twelve lines give nine", join(twelve), 9, "m0"},
      {"a first piece without two underscores still counts", join(badFirst), 8, "m1"},
      {"one underscore only", "2024-03-01T09:00:00_1", 0, ""},
      {"a message keeps its own underscores", line(0, "4", "a_b_c"), 1, "a_b_c"},
      {"a message holding the separator is split there", line(0, "2", "left" + kSep + "right"), 1, "left"},
      {"1024 bytes stay whole", line(0, "2", std::string(1024, 'x')), 1, std::string(1024, 'x')},
      {"1025 bytes are cut", line(0, "2", std::string(1025, 'x')), 1, std::string(1021, 'x') + "..."},
      // Never half a character: a two-byte letter across the cut goes whole.
      {"a cut inside a character", line(0, "2", std::string(1020, 'x') + "\xC3\xA9yyy"), 1,
       std::string(1020, 'x') + "..."},
  };
  for (const auto& c : cases) {
    auto got = resolveLogs(c.logs);
    ASSERT_TRUE(got) << c.what << ": " << got.error().text();
    auto j = nlohmann::json::parse(*got);
    ASSERT_TRUE(j.is_array()) << c.what;
    EXPECT_EQ(j.size(), c.entries) << c.what;
    if (c.entries) {
      EXPECT_EQ(j[0]["message"], c.first) << c.what;
    }
  }

  EXPECT_EQ(*resolveLogs(""), "");
  EXPECT_EQ(*resolveLogs(line(0, "2", "warn") + kSep + line(1, "4", "err") + kSep + line(2, "1", "info") + kSep +
                         line(3, "8", "odd")),
            R"([{"date":"1709283600","error_code":"Warning","message":"warn"},)"
            R"({"date":"1709283660","error_code":"Error","message":"err"},)"
            R"({"date":"1709283720","error_code":"Information","message":"info"},)"
            R"({"date":"1709283780","error_code":"Unknown","message":"odd"}])");

  // A bad time or severity in any looked-at piece fails; one beyond the ninth piece is never read.
  for (const auto& bad : {std::string("yesterday_2_x"), line(0, "two", "x"), line(0, "", "x"),
                          line(0, "99999999999999999999", "x")}) {
    EXPECT_FALSE(resolveLogs(line(0, "2", "ok") + kSep + bad)) << bad;
    std::vector<std::string> late = twelve;
    late[10] = bad;
    EXPECT_TRUE(resolveLogs(join(late))) << bad;
  }
}

Session Row(std::string id = "7", int64_t status = 3, std::string logs = "") {
  Session s;
  s.SessionId = std::move(id);
  s.PolicyName = "Plan";
  s.StartTime = "2024-03-01T09:30:00.997";
  s.EndTime = "2024-03-01T09:45:00";
  s.Status = status;
  s.Size = 4096;
  s.Client = "vm-a";
  s.Logs = std::move(logs);
  s.PolicyXML = "<a:daySchedule><a:retentionCount>7</a:retentionCount></a:daySchedule>";
  s.RetentionFlag = 1;
  return s;
}

class ArcServeUDPJobSessions : public testsupport::ImporterTest {};

TEST_F(ArcServeUDPJobSessions, OneSessionPerRowWithExpiryAssetsAndLogs) {
  const std::string logs = "2024-03-01T09:31:00_4_Disk full";
  Session noRetention = Row("8");
  noRetention.PolicyXML = "<plan/>";
  Session unnamed = Row("8");
  unnamed.Client = "";
  // Two rows share id 7 and two share id 8, and five sessions come out: rows are neither merged
  // nor dropped by id, and the results keep the row order that the indexes below rely on.
  auto got = JobSessionProcessor().Process({Row("7", 1, logs), Row("7", 3, logs), noRetention, unnamed, Row("9", 2)});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 5u);
  const auto& first = (*got)[0];
  EXPECT_EQ(first, (utils::JobSession{"Plan", "Finished", 1709285400, 1709286300, "4096", "7", "full",
                                      1709285400 + 604800, "backup", R"([{"name":"vm-a"}])", ""}));
  // Status 1 drops the lines; any other status keeps them.
  EXPECT_EQ((*got)[1].Logs, R"([{"date":"1709285460","error_code":"Error","message":"Disk full"}])");
  EXPECT_EQ((*got)[1].SessionId, "7");
  EXPECT_EQ((*got)[2].ExpirationAt, (*got)[2].StartTime);
  EXPECT_EQ((*got)[3].Assets, R"([{"name":""}])");
  EXPECT_EQ((*got)[4].Logs, "");  // no lines: no JSON
  EXPECT_THAT(Warnings(), IsEmpty());
}

// Each case puts a good row before the bad one, so a pass also shows that sessions already built
// are not handed back when a later row fails. The text is matched by its beginning alone, because
// more may follow the message.
TEST_F(ArcServeUDPJobSessions, AFailingRowEndsTheProcessingNamingTheJob) {
  struct Case {
    std::string what;
    Session row;
    std::string error;
  };
  auto with = [](auto change) {
    Session s = Row("77");
    change(s);
    return s;
  };
  const Case cases[] = {
      {"a bad start", with([](Session& s) { s.StartTime = "01/03/2024"; }), "job 77: parsing time \"01/03/2024\""},
      {"a bad end", with([](Session& s) { s.EndTime = ""; }), "job 77: parsing time \"\""},
      {"a bad log time", with([](Session& s) { s.Logs = "soon_2_x"; }), "job 77: parsing time \"soon\""},
      {"a bad severity", with([](Session& s) { s.Logs = "2024-03-01T09:31:00_W_x"; }),
       "job 77: log severity \"W\""},
      {"a count beyond 64 bits", with([](Session& s) {
         s.PolicyXML = "<a:daySchedule><a:retentionCount>9223372036854775808</a:retentionCount>";
       }), "job 77: retention count 9223372036854775808 out of range"},
      {"days whose seconds overflow", with([](Session& s) {
         // The count itself fits in 64 bits, but 106751991167301 * 86400 is 9223372036854806400,
         // past the limit of 9223372036854775807. One day fewer would give 9223372036854720000,
         // which still fits.
         s.PolicyXML = "<a:daySchedule><a:retentionCount>106751991167301</a:retentionCount>";
       }), "expiry of job 77 out of range: 106751991167301 * 86400"},
      {"an expiry past the year 9999", with([](Session& s) {
         // The seconds fit here, but 3000000 days are over 8200 years, which takes the date from
         // 2024 past the year 9999.
         s.PolicyXML = "<a:daySchedule><a:retentionCount>3000000</a:retentionCount>";
       }), "expiry of job 77 out of range: 3000000 days after 2024-03-01T09:30:00.997"},
  };
  for (const auto& c : cases) {
    auto got = JobSessionProcessor().Process({Row("1"), c.row});
    ASSERT_FALSE(got) << c.what;
    EXPECT_THAT(got.error().text(), ::testing::StartsWith("Error: " + c.error)) << c.what;
    EXPECT_TRUE(got.error().isLocation()) << c.what;
  }
  // The last day the agent can write still works.
  Session far = Row("78");
  // About 7972 years after March 2024, this lands in 9996 and still has a four-digit year.
  far.PolicyXML = "<a:daySchedule><a:retentionCount>2912000</a:retentionCount>";
  auto got = JobSessionProcessor().Process({far});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ((*got)[0].ExpirationAt, 1709285400 + int64_t{2912000} * 86400);
}

// Each table remembers its own warned codes: 6 is unknown as a status and as a level and is
// reported for both. Code -1 is a known level whose word is not_defined, so it gives no warning,
// whereas -2 gets the same word as a fallback and is reported.
TEST_F(ArcServeUDPJobSessions, CodeTablesWarnOncePerDistinctCode) {
  using Table = std::vector<std::pair<int64_t, std::string>>;
  const Table statuses = {{1, "Finished"},    {2, "Canceled"},          {3, "Failed"},   {4, "Incomplete"},
                          {5, "Idle"},        {7, "Crash"},             {9, "License Failed"},
                          {10, "Backupjob_PROC_EXIT"}, {11, "Skipped"}, {12, "Stopped"}, {10000, "Missed"}};
  const Table types = {{0, "backup"},  {3, "backup"}, {1, "restore"},      {5, "restore"},     {10, "restore"},
                       {42, "restore"}, {2, "copy"},  {8, "copy"},         {91, "copy"},       {22, "replication"},
                       {24, "replication"}};
  const Table levels = {{0, "full"}, {2, "full"}, {3, "full"}, {4, "full"}, {5, "full"}, {1, "incremental"},
                        {-1, "not_defined"}};
  for (const auto& [code, word] : statuses) EXPECT_EQ(resolveJobStatus(code), word) << code;
  for (const auto& [code, word] : types) EXPECT_EQ(resolveJobType(code), word) << code;
  for (const auto& [code, word] : levels) EXPECT_EQ(resolveJobLevel(code), word) << code;
  EXPECT_THAT(Warnings(), IsEmpty());

  // Unknown codes, each met twice: the fallback word every time, one warning per distinct code.
  for (int round = 0; round < 2; ++round) {
    for (int64_t code : {0, 6, 8}) EXPECT_EQ(resolveJobStatus(code), "Unknown") << code;
    for (int64_t code : {99, 4}) EXPECT_EQ(resolveJobType(code), "backup") << code;
    for (int64_t code : {6, -2}) EXPECT_EQ(resolveJobLevel(code), "not_defined") << code;
  }
  EXPECT_THAT(Warnings(), ::testing::UnorderedElementsAre(
                              "Status not defined: 0", "Status not defined: 6", "Status not defined: 8",
                              "Job type not defined: 99", "Job type not defined: 4", "Job level not defined: 6",
                              "Job level not defined: -2"));

  const Table severities = {{1, "Information"}, {2, "Warning"}, {4, "Error"}, {3, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [code, word] : severities) EXPECT_EQ(resolveLogSeverity(code), word) << code;
}

TEST(ArcServeUDPPolicies, PairsPassUnchangedRepeatsKept) {
  std::vector<utils::Policy> rows = {{"P", "vm-a"}, {"P", "vm-a"}, {"Q", ""}};
  auto got = PolicyProcessor().Process(rows);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, rows);
}

// A fraction of a second is dropped, not rounded: .997 gives the same 1709285400. The year 1753 is
// where SQL Server's datetime begins and gives a negative number, and the 2038 text is 2^31, one
// more than a signed 32-bit value holds. A space for the T, or a trailing Z, is refused.
TEST(ArcServeUDPTimes, Style126TextsAsUnixSeconds) {
  struct Case {
    std::string text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"2024-03-01T09:30:00", 1709285400},     {"2024-03-01T09:30:00.997", 1709285400},
      {"1753-01-01T00:00:00", -6847804800},    {"2038-01-19T03:14:08", 2147483648},
      {"2024-03-01 09:30:00", std::nullopt},   {"2024-03-01T09:30:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = convertApiDateToTimestamp(c.text);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace arcServeUDPV9
