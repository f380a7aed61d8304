/*
 * Checks the mapping functions with tables of cases, each naming itself in the failure output. Job
 * builds a finished job that the cases alter, Client serves the date conversion, and LogOf builds
 * the expected log text. The remaining tests cover the expiry arithmetic, restores, policies and
 * the JSON form of a running-job row.
 */
#include "imports/druva/druvaV1/processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/druva/druvaV1/running.h"

namespace druvaV1 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The zone differs from UTC on purpose of the check: the dates used here carry their own offset,
// and the expected stamps hold only if that offset decides and not this zone.
api::ApiClient Client() {
  return api::ApiClient({.ApiUrl = "", .ClientId = "", .SecretKey = "", .OrganizationId = "",
                         .Location = utils::Zone::Fixed(3600)});
}

// Start and end lie 3600 seconds apart, so a mix-up of the two shows. The error code is set for
// every status, so empty logs prove that the status alone suppressed them.
api::JobSession Job(const std::string& status, const std::string& message = "") {
  return {.Endpoint = "vmware", .JobId = 42, .PolicyId = 9, .BackupsetId = 5, .StartTime = "2024-05-01T01:00:00Z",
          .EndTime = "2024-05-01T02:00:00Z", .Size = 1024, .Status = status, .Asset = "vm-1", .ErrorCode = "E7",
          .ErrorMessage = message};
}

// 1714528800 is Job's end time, 2024-05-01T02:00:00Z; a log entry is stamped with the end and not
// the start.
std::string LogOf(const std::string& message) {
  return utils::LogsJson({{"1714528800", "E7", message}});
}

TEST(JobSessionMapping, LogsOnlyForStatusesOtherThanSuccessful) {
  const std::string m2048(2048, 'a'), m2049(2049, 'b'), m3000(3000, 'c');
  // A two-byte character across byte 2044: the cut leaves half of it, which the writer replaces.
  const std::string split = std::string(2043, 'd') + "\xc3\xa9" + std::string(10, 'd');
  // The sizes sit on both sides of the limit: 2048 bytes pass whole, while 2049 bytes shrink to
  // 2044 plus three dots, 2047 in all. The split text has 2043 + 2 + 10 = 2055 bytes, so it is cut
  // as well, after the first byte of its two-byte character.
  struct Case {
    std::string name, status, message, wantLogs;
  } cases[] = {
      {"success", "Successful", "ignored", ""},
      {"other case", "successful", "", LogOf("successful")},
      {"failure with message", "Failed", "disk <full> & more", LogOf("disk <full> & more")},
      {"failure without message", "Failed", "", LogOf("Failed")},
      {"2048 bytes stay whole", "Failed", m2048, LogOf(m2048)},
      {"2049 bytes are cut", "Failed", m2049, LogOf(std::string(2044, 'b') + "...")},
      {"3000 bytes are cut", "Failed", m3000, LogOf(std::string(3000, 'c').substr(0, 2044) + "...")},
      {"split character", "Warning", split, LogOf(std::string(2043, 'd') + "\xef\xbf\xbd...")},
  };
  auto client = Client();
  for (const auto& c : cases) {
    auto s = ToJobSession(Job(c.status, c.message), {}, client);
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ(s->Logs, c.wantLogs) << c.name;
  }
  // The expected texts above come from the same writer as the result, so they would not notice a
  // change in escaping; this literal does.
  EXPECT_THAT(ToJobSession(Job("Failed", "a<b"), {}, client)->Logs, HasSubstr("a\\u003cb"));
}

TEST(JobSessionMapping, FieldsPolicyAndExpiry) {
  // The order matters. The first entry shares the policy id but not backupset 5, and its counts of
  // 1 would give an expiry one day after the start if the walk stopped there. The third entry's
  // zero counts would give the start itself if the walk went on past the match.
  const std::vector<api::Policy> policies = {
      {.PolicyId = 9, .PolicyType = "VMware", .PolicyName = "Gold", .PolicyFullName = "", .BackupsetId = 4,
       .BackupsetName = "other", .AssetName = "", .Retention = {1, 1, 1, 1}},
      {.PolicyId = 9, .PolicyType = "VMware", .PolicyName = "Gold", .PolicyFullName = "", .BackupsetId = 5,
       .BackupsetName = "bs-5", .AssetName = "vm-1", .Retention = {7, 4, 12, 1}},
      {.PolicyId = 9, .PolicyType = "Late", .PolicyName = "After", .PolicyFullName = "", .BackupsetId = 6,
       .BackupsetName = "bs-6", .AssetName = "", .Retention = {0, 0, 0, 0}},
      {.PolicyId = 8, .PolicyType = "NAS", .PolicyName = "Silver", .PolicyFullName = "", .BackupsetId = 1,
       .BackupsetName = "bs-1", .AssetName = "", .Retention = {0, 52, 0, 0}},
  };
  auto client = Client();
  const int64_t start = 1714525200;  // 2024-05-01T01:00:00Z
  // Seven days, 604800 seconds, come before the 4 weeks, 12 months and 1 year of the matching
  // entry. The Silver entry has 52 weeks but still expires at its start, because its other three
  // counts are zero.
  struct Case {
    std::string name;
    int64_t policyId, backupsetId;
    std::string wantPolicy;
    int64_t wantExpiry;
  } cases[] = {
      {"policy and backupset match: the walk stops", 9, 5, "VMware|Gold|bs-5", start + 7 * 86400},
      {"backupset unknown: last entry of the id", 9, 77, "Late|After|Unknown", start},
      {"a zero count gives the start", 8, 1, "NAS|Silver|bs-1", start},
      {"nothing matches", 1, 5, "Unknown|Unknown|Unknown", start},
  };
  for (const auto& c : cases) {
    auto job = Job("Successful");
    job.PolicyId = c.policyId;
    job.BackupsetId = c.backupsetId;
    auto s = ToJobSession(job, policies, client);
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ(*s, (utils::JobSession{.PolicyName = c.wantPolicy, .Status = "Successful", .StartTime = start,
                                     .EndTime = start + 3600, .Size = "1024", .SessionId = "42",
                                     .Level = "incremental", .ExpirationAt = c.wantExpiry, .Type = "backup",
                                     .Assets = R"([{"name":"vm-1"}])", .Logs = ""}))
        << c.name;
  }

  // With the start missing, the end stands in for it. No policy matches either, so the counts are
  // zero and the expiry falls on that same moment.
  auto noStart = Job("Successful");
  noStart.StartTime = "";
  auto s = ToJobSession(noStart, {}, client);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->StartTime, s->EndTime);
  EXPECT_EQ(s->ExpirationAt, s->EndTime);

  auto noAsset = Job("Successful");
  noAsset.Asset = "";
  EXPECT_EQ(ToJobSession(noAsset, {}, client)->Assets, R"([{"name":""}])");

  // Two ways to fail: a start text that is not RFC 3339 beside a good end, and an empty start that
  // falls back to the unreadable end "soon".
  for (const auto& bad : {std::string("2024-05-01 01:00"), std::string("")}) {
    auto j = Job("Successful");
    j.StartTime = bad;
    j.EndTime = bad.empty() ? "" : j.EndTime;
    if (bad.empty()) j.EndTime = "soon";
    auto r = ToJobSession(j, {}, client);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().text(), HasSubstr("Debug Data")) << bad;
  }
}

TEST(RetentionExpiry, EarliestOfFourCalendarSteps) {
  // Arguments are days, weeks, months and years, the field order of the retention record.
  auto P = [](int64_t d, int64_t w, int64_t m, int64_t y) {
    api::Policy p;
    p.Retention = {d, w, m, y};
    return p;
  };
  // Dereferences the parse result unchecked, so it may be given valid literals only.
  auto at = [](const char* text) { return utils::ParseRFC3339(text)->unix; };
  // In each row the count under test gives the earliest date and the others lie later. One month
  // after 31 January 2024 would be 31 February; with 29 days in that month it becomes 2 March. One
  // year after 29 February 2024 becomes 1 March 2025 in the same way.
  struct Case {
    std::string name, start;
    api::Policy policy;
    int64_t want;
  } cases[] = {
      {"days", "2024-05-01T10:00:00Z", P(7, 4, 12, 1), at("2024-05-08T10:00:00Z")},
      {"weeks", "2024-05-01T10:00:00Z", P(30, 2, 12, 1), at("2024-05-15T10:00:00Z")},
      {"a month carries the day over", "2024-01-31T10:00:00Z", P(100, 100, 1, 1), at("2024-03-02T10:00:00Z")},
      {"in the start's zone", "2024-01-31T23:30:00+02:00", P(100, 100, 1, 1), at("2024-03-02T23:30:00+02:00")},
      {"a year from a leap day", "2024-02-29T00:00:00Z", P(400, 100, 24, 1), at("2025-03-01T00:00:00Z")},
      {"zero counts", "2024-05-01T10:00:00Z", P(0, 4, 12, 1), at("2024-05-01T10:00:00Z")},
      {"a negative count", "2024-05-01T10:00:00Z", P(-1, 4, 12, 1), at("2024-04-30T10:00:00Z")},
  };
  for (const auto& c : cases) {
    auto got = getRetentionTimestamp(c.start, c.policy);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Counts no calendar can hold stay far in the future instead of wrapping round into the past.
  auto huge = getRetentionTimestamp("2024-05-01T10:00:00Z", P(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX));
  // The bounds of 96,000 months and 8,000 years both lead to the year 10024, and 3,000,000 days
  // reach some 200 years further, so the minimum is still beyond 9000.
  ASSERT_TRUE(huge);
  EXPECT_GT(*huge, at("9000-01-01T00:00:00Z"));
  auto low = getRetentionTimestamp("2024-05-01T10:00:00Z", P(INT64_MIN, 0, 0, 0));
  ASSERT_TRUE(low);
  // The count is held at minus 3,000,000 days, about 8,200 years back, which lands well before
  // year 1.
  EXPECT_LT(*low, at("0001-01-01T00:00:00Z"));
}

TEST(RestoreMapping, FinishedRestoresBecomeEvidence) {
  auto client = Client();
  // 02:00 at +02:00 is midnight UTC, 1714521600. The empty start makes both stamps equal.
  api::Restore r{.Endpoint = "nas", .RestoreId = 8, .StartTime = "", .EndTime = "2024-05-01T02:00:00+02:00",
                 .Size = 77, .Status = "Successful"};
  auto e = ToRestoreEvidence(r, client);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (utils::RestoreEvidence{"8", 1714521600, 1714521600, "Successful", "77"}));
  r.EndTime = "tomorrow";
  EXPECT_FALSE(ToRestoreEvidence(r, client));
}

TEST(PolicyMapping, OneSharedPolicyPerEntryWithThePlainName) {
  std::vector<api::Policy> in = {
      {.PolicyId = 1, .PolicyType = "VMware", .PolicyName = "Gold", .PolicyFullName = "VMware|Gold|a",
       .BackupsetId = 1, .BackupsetName = "a", .AssetName = "vm-a", .Retention = {}},
      {.PolicyId = 1, .PolicyType = "VMware", .PolicyName = "Gold", .PolicyFullName = "VMware|Gold|b",
       .BackupsetId = 2, .BackupsetName = "b", .AssetName = "vm-b", .Retention = {}},
  };
  // Two entries of one policy stay two records in input order, and the full name with its bars
  // must not appear.
  EXPECT_THAT(PolicyProcessor{}.Process(in),
              ElementsAre(utils::Policy{"Gold", "vm-a"}, utils::Policy{"Gold", "vm-b"}));
}

TEST(RunningJobRow, CompactInFieldOrderAndReadBack) {
  RunningJobSession r{42, "vm<ware>", "2024-05-01T00:00:00Z", "2024-05-01T06:00:00Z"};
  // Spelled out as a literal so that key order, missing spaces and the escaped angle brackets are
  // all pinned.
  EXPECT_EQ(r.ToString(), R"({"job_id":42,"endpoint":"vm\u003cware\u003e","start_time":"2024-05-01T00:00:00Z","end_time":"2024-05-01T06:00:00Z"})");
  auto back = utils::json::Decode<RunningJobSession>(r.ToString());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

}  // namespace
}  // namespace druvaV1
