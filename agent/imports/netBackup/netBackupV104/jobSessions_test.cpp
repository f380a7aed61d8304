// Job session records: types, levels, retention, failure logs and the time form of the product.
#include "imports/netBackup/netBackupV104/jobSessions.h"

#include "imports/netBackup/netBackupV104/harness_test.h"
#include "imports/netBackup/netBackupV104/restores.h"

namespace netBackupV104 {
namespace {

using namespace testkit;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a record that converts without error: both times have the required form, retention is 0
// and the status is 0. Tests change just the field they are about.
jobSessionResponse R(std::string type, std::string level = "FULL") {
  jobSessionResponse r;
  r.PolicyName = "P";
  r.StartTime = "2024-05-01T11:00:00.000Z";
  r.EndTime = "2024-05-01T11:30:00.000Z";
  r.Size = 2;
  r.SessionId = 7;
  r.Level = std::move(level);
  r.Type = std::move(type);
  r.Assets = R"([{"name":"h"}])";
  return r;
}

class Records : public NetBackupTest {};

// Three outcomes are checked: mapped types give their word silently, unmapped ones keep their text
// with a warning, and the three excluded types give no record but still warn. The last case ties
// getJobType to running before the exclusion.
TEST_F(Records, TypesMappedKeptOrDropped) {
  struct Case {
    std::string type;
    std::string want;  // "" when dropped
    bool warns;
  } cases[] = {
      {"BACKUP", "backup", false},       {"GENERIC", "backup", false},        {"DBBACKUP", "backup", false},
      {"SNAPSHOT", "backup", false},     {"TRIAL_BACKUP", "backup", false},   {"ARCHIVE", "archive", false},
      {"VERIFY", "verify", false},       {"DUPLICATE", "copy", false},        {"REPLICATE", "replication", false},
      {"SNAPREPLICATE", "replication", false}, {"CLOUD_SNAPSHOT_REPLICATE", "replication", false},
      {"backup", "backup", true},  // exact match only: kept as the product wrote it
      {"IMPORT", "IMPORT", true},        {"DQTS", "", true},                  {"MCONTENTS", "", true},
      {"SNAPDUPE", "", true},
  };
  for (const auto& c : cases) {
    // The log is emptied for each case because the checks below compare the complete list of
    // warnings.
    variables::LogStack.clear();
    auto got = ConvertJobSessions({R(c.type)});
    ASSERT_TRUE(got) << c.type;
    if (c.want.empty()) {
      EXPECT_THAT(*got, IsEmpty()) << c.type;
    } else {
      ASSERT_EQ(got->size(), 1u) << c.type;
      EXPECT_EQ((*got)[0].Type, c.type == "backup" ? "backup" : c.want) << c.type;
    }
    // The expected text is built from a fresh record of the same type, which works because
    // conversion leaves its input unchanged.
    if (c.warns)
      EXPECT_THAT(Warnings(), ElementsAre(fmt::format("Job type not defined: {}.\n Original data: {}", c.type,
                                                      ToJsonText(R(c.type)))))
          << c.type;
    else
      EXPECT_THAT(Warnings(), IsEmpty()) << c.type;
  }
  // Fixes the key order and shows that assets is a string holding JSON, so its quotes are escaped,
  // while unset logs appear as an empty string.
  EXPECT_EQ(ToJsonText(R("IMPORT")),
            R"({"policy_name":"P","status":0,"start_time":"2024-05-01T11:00:00.000Z","end_time":)"
            R"("2024-05-01T11:30:00.000Z","size":2,"session_id":7,"level":"FULL","expiration_at":0,"type":"IMPORT",)"
            R"("assets":"[{\"name\":\"h\"}]","logs":""})");
}

// Runs without clearing the log between cases, so the final check covers the whole sequence.
TEST_F(Records, LevelsWarnOncePerUnknownScheduleType) {
  struct Case {
    std::string schedule, want;
  } cases[] = {
      {"FULL", "full"},
      {"FULL_BACKUP", "full"},
      {"USER_BACKUP", "full"},
      {"USER_ARCHIVE", "full"},
      {"CUMULATIVE_INCREMENTAL", "incremental"},
      {"CUMULATIVE_INCREMENTAL_BACKUP", "incremental"},
      {"DIFFERENTIAL_INCREMENTAL", "differential"},
      {"DIFFERENTIAL_INCREMENTAL_BACKUP", "differential"},
      {"TRANSACTION_LOG", "transactional"},
      {"TRANSACTION_LOG_BACKUP", "transactional"},
      {"ARCHIVE_REDO_LOG_BACKUP", "transactional"},
      {"APPLICATION_BACKUP", "not_defined"},
      {"", "not_defined"},
      {"full", "not_defined"},
      {"SYNTHETIC", "not_defined"},
      {"SYNTHETIC", "not_defined"},
  };
  for (const auto& c : cases) EXPECT_EQ(getJobLevel(c.schedule), c.want) << c.schedule;
  // Two texts warn, in the order first met. "SYNTHETIC" was asked for twice and appears once;
  // "APPLICATION_BACKUP" and the empty text give the same word but have rows in the table and stay
  // silent.
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined: full.", "Job level not defined: SYNTHETIC."));
}

TEST_F(Records, RetentionFoundOrMissingAndTheRecordFields) {
  // Level "1" is listed twice to show that the first entry, 1209600, is taken and not 5.
  retentionLevelsResponse levels{{{"0", 604800}, {"1", 1209600}, {"1", 5}}};
  struct Case {
    uint64_t level;
    int64_t wantSeconds;
  } cases[] = {{1, 1209600}, {0, 604800}, {9, 0}};
  // Level 9 is not in the list, so its retention stays 0.
  for (const auto& c : cases) {
    // The values follow the field order of jobSessionDetail: status 1, session id 77, then the
    // retention level under test. Moving a field there changes what this line means.
    jobSessionDetail d{"P", 1, "2024-05-01T11:00:00.000Z", "2024-05-01T11:30:00.000Z", 77, "FULL", c.level, "BACKUP", "host-a"};
    auto r = createJobSessionResponse(3, d);
    setRetentionPeriod(r, levels, d);
    EXPECT_EQ(r.ExpirationAt, c.wantSeconds) << c.level;
    auto got = ConvertJobSessions({r});
    ASSERT_TRUE(got);
    const auto& s = (*got)[0];
    EXPECT_EQ(s.PolicyName, "P");
    EXPECT_EQ(s.Status, "1");
    EXPECT_EQ(s.StartTime, 1714561200);
    // Half an hour after the start: 1714561200 + 1800.
    EXPECT_EQ(s.EndTime, 1714563000);
    // The 3 kilobytes given to the record come out as bytes, 3 * 1024.
    EXPECT_EQ(s.Size, "3072");
    EXPECT_EQ(s.SessionId, "77");
    EXPECT_EQ(s.Level, "full");
    // For level 0 this is 1714561200 + 604800 = 1715166000; for the missing level 9 the expiry
    // equals the start.
    EXPECT_EQ(s.ExpirationAt, 1714561200 + c.wantSeconds) << c.level;
    EXPECT_EQ(s.Type, "backup");
    EXPECT_EQ(s.Assets, R"([{"name":"host-a"}])");
  }
}

// Refusals come from two places. Missing or short milliseconds, an offset, a one-digit month and
// the empty text fail the shape check; month 13, 29 February 2023, hour 24, minute 60 and second
// 60 have the right shape and fail in the date reader.
TEST_F(Records, TimesNeedMilliseconds) {
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  } cases[] = {
      {"2024-05-01T11:00:00.000Z", true, 1714561200},
      {"2024-05-01T11:00:00.999Z", true, 1714561200},
      {"2024-05-01T11:00:00Z", false, 0},
      {"2024-05-01T11:00:00.00Z", false, 0},
      {"2024-05-01T11:00:00.000+01:00", false, 0},
      {"2024-13-01T11:00:00.000Z", false, 0},
      {"2024-02-29T23:59:59.000Z", true, 1709251199},
      {"2023-02-29T11:00:00.000Z", false, 0},
      {"2024-05-01T24:00:00.000Z", false, 0},
      {"2024-05-01T11:60:00.000Z", false, 0},
      {"2024-05-01T11:00:60.000Z", false, 0},
      {"2024-5-01T11:00:00.000Z", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseApiTime(c.text);
    EXPECT_EQ(static_cast<bool>(got), c.ok) << c.text;
    // The value is read just when parsing worked, since a failed result has none to compare.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  // The date reader's own words for a text of the right shape but an impossible date.
  EXPECT_EQ(ParseApiTime("2023-02-29T11:00:00.000Z").error().text(),
            "parsing time \"2023-02-29T11:00:00\" as \"%Y-%m-%dT%H:%M:%S\": cannot parse");
  auto r = R("BACKUP");
  r.StartTime = "2024-05-01T11:00:00Z";
  // The good record comes first, yet the call as a whole fails, and the error names the time that
  // could not be read.
  auto failed = ConvertJobSessions({R("BACKUP"), r});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("2024-05-01T11:00:00Z"));
  jobSessionDetail noMillis;
  noMillis.StartTime = "2024-05-01T11:00:00.000Z";
  // The start is valid, so the missing milliseconds of the end time are what the restore
  // conversion must refuse.
  noMillis.EndTime = "2024-05-01T11:00:00";
  auto restore = createRestoreJobSessionResponse(4, noMillis);
  EXPECT_FALSE(ConvertRestores({restore}));
}

TEST_F(Records, FailureLogsSeveritiesFirstTenCutAndUnknown) {
  const std::string ts = "2024-05-01T11:00:00.000Z";
  // Pairs are given as severity, then message, while the entry takes the message first; hence the
  // swap below. The entries share one try and one timestamp.
  auto tries = [&](std::vector<std::pair<std::string, std::string>> sevMsg) {
    tryLogsResponse t;
    t.Data.push_back({"1", {}});
    for (auto& [s, m] : sevMsg) t.Data[0].TryLogEntries.push_back({m, s, ts});
    return t;
  };
  struct Case {
    std::string name;
    tryLogsResponse logs;
    std::vector<std::string> wantCodes;
  } cases[] = {
      {"severities", tries({{"Warning", "w"}, {"Info", "i"}, {"ERROR", "e"}, {"critical", "c"}, {"", "x"}}),
       {"Warning", "ERROR", "critical"}},
      {"nothing qualifies", tries({{"Info", "i"}}), {"Unknown"}},
      {"twelve: the first ten", tries(std::vector<std::pair<std::string, std::string>>(12, {"Error", "m"})),
       std::vector<std::string>(10, "Error")},
  };
  // Each case goes through filtering and writing together, as it does for a failed job.
  for (const auto& c : cases) {
    jobSessionResponse r;
    setJobLogs(r, extractErrorLogs(c.logs));
    auto logs = nlohmann::json::parse(r.Logs);
    std::vector<std::string> codes;
    // The severity is found under "error_code", in the product's own spelling.
    for (const auto& l : logs) codes.push_back(l["error_code"]);
    EXPECT_EQ(codes, c.wantCodes) << c.name;
    if (c.wantCodes == std::vector<std::string>{"Unknown"}) {
      EXPECT_EQ(logs[0]["date"], std::to_string(clock.now.load()));
      EXPECT_EQ(logs[0]["message"],
                "The log retrieval failed due to one of the following reasons: no logs were generated, insufficient "
                "permissions, disabled logging or network issues.");
    } else {
      EXPECT_EQ(logs[0]["date"], "1714561200");
    }
  }

  // The limit is 2048 bytes: a text of exactly that size stays whole, and one byte more shortens
  // it to 2044 + 3 = 2047.
  struct Cut {
    size_t size, want;
  } cuts[] = {{3000, 2047}, {2049, 2047}, {2048, 2048}, {10, 10}};
  for (const auto& c : cuts) {
    auto e = createLogEntry(std::string(c.size, 'a'), "Error", ts);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Message.size(), c.want) << c.size;
    if (c.want < c.size) {
      EXPECT_EQ(e->Message.substr(2044), "...");
    }
  }
  // The severity qualifies, so the time without milliseconds is the sole reason for the entry to
  // be left out.
  tryLogsResponse badTime = tries({{"Error", "late"}});
  badTime.Data[0].TryLogEntries[0].Timestamp = "2024-05-01T11:00:00Z";  // passed over
  EXPECT_THAT(extractErrorLogs(badTime), IsEmpty());
}

}  // namespace
}  // namespace netBackupV104
