/*
 * Checks the processors and their helpers without a network. FakeClient answers lookups from maps
 * that each test fills and records the lookups, while the fixture loads the status table and fixes
 * the clock so that log windows and expiries come out as constant numbers. Report rows are handed
 * straight to the processors, so the fake's report methods just return empty lists. The last two
 * tests cover the time, name and status helpers directly.
 */
#include "imports/avamar/avamarV19/processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/kit.h"
#include "utils/convert.h"

namespace avamarV19 {
namespace {

using ::testing::ElementsAre;

// The product as the processors see it: answers from maps, every call recorded.
class FakeClient : public Client {
 public:
  // An id that a test did not fill in reads as an empty list, because operator[] creates a default
  // entry.
  std::map<std::string, std::vector<assetItem>> members;
  std::map<std::string, datasetResponse> datasets;
  std::map<std::string, GroupResponse> groups;
  std::map<std::string, std::string> errorLogs, logs;
  // One entry per lookup, such as "log s-full", in call order. BackupRecords uses it to prove
  // whether a backup's log was requested.
  std::vector<std::string> calls;

  utils::Result<std::vector<assetItem>> GetAssets(const std::string& id) override {
    calls.push_back("members " + id);
    return members[id];
  }
  // The one lookup that fails for an unknown id, so that a test can drive the error path of
  // ProcessPolicies.
  utils::Result<datasetResponse> GetDataset(const std::string& id) override {
    calls.push_back("dataset " + id);
    if (!datasets.count(id)) return utils::Failf("no dataset {}", id);
    return datasets[id];
  }
  utils::Result<GroupResponse> GetGroup(const std::string& id) override {
    calls.push_back("group " + id);
    return groups[id];
  }
  utils::Result<std::string> GetJobSessionErrorLogs(const std::string& id) override {
    calls.push_back("errors " + id);
    return errorLogs[id];
  }
  utils::Result<std::string> GetJobSessionLog(const std::string& id) override {
    calls.push_back("log " + id);
    return logs[id];
  }
  utils::Result<std::pair<std::vector<backupItem>, std::vector<replicationItem>>> GetJobSessions(
      const std::string&, const std::string&) override {
    return std::pair<std::vector<backupItem>, std::vector<replicationItem>>{};
  }
  utils::Result<std::vector<policyItem>> GetPolicies() override { return std::vector<policyItem>{}; }
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string&, const std::string&) override {
    return std::vector<restoreItem>{};
  }
};

// Gives each test its own fake and a fixed time.
class AvamarProcessors : public testsupport::ImporterTest {
 protected:
  void SetUp() override {
    ImporterTest::SetUp();
    // Without the loaded table every code would resolve to the default label, and the status
    // checks would fail.
    ASSERT_TRUE(LoadStatusCodes());
  }
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
  testsupport::FakeClock clock{1714550400 + 3600};  // 2024-05-01T01:00:00Z
};

// Covers the three shapes a group can take: neither VMs nor members, both, and members only.
TEST_F(AvamarProcessors, PoliciesFromGroupsDatasetsAndMembers) {
  // "ALL" is no VM name even with a Hyper-V plug-in number, and g1 has no members, so Gold ends as
  // a single row with an empty asset.
  fake->datasets["d-all"] = {.Targets = {{"ALL", 3032}}};
  // Only "vm1" counts here: "C:/" has another plug-in number, and the last target has an empty
  // value.
  fake->datasets["d-vm1"] = {.Targets = {{"vm1", 3033}, {"C:/", 1001}, {"", 3032}}};
  fake->datasets["d-plain"] = {};
  fake->members["g2"] = {{.Name = "m1"}, {.Name = "m2"}};
  fake->members["g3"] = {{.Name = "m3"}};
  auto got = AvamarPolicyProcessor(fake).ProcessPolicies({{"g1", "Gold", "/clients", "d-all", "REGULAR"},
                                                          {"g2", "Silver", "/", "d-vm1", "REGULAR"},
                                                          {"g3", "Rep", "/", "d-plain", "REPLICATE"}});
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> pairs;
  for (const auto& p : *got) pairs.push_back(p.PolicyName + "|" + p.AssetName);
  EXPECT_THAT(pairs, ElementsAre("/clients/Gold|", "/Silver|vm1", "/Silver|m1", "/Silver|m2", "/Rep|m3"));
  // A dataset that cannot be read fails the call instead of skipping the group.
  EXPECT_FALSE(AvamarPolicyProcessor(fake).ProcessPolicies({{"g9", "X", "/", "missing", ""}}));
}

// Runs one backup row per case through the processor and compares level, assets, status, expiry,
// the number of log entries, and whether the full log was requested.
TEST_F(AvamarProcessors, BackupRecords) {
  // Against the clock's 1714554000, recent starts at 1714521600, 32400 seconds earlier, and old at
  // 1714176000, 378000 seconds earlier. The window is 259200 seconds, so just recent falls inside
  // it.
  const std::string recent = "2024-05-01T00:00:00.000Z", old = "2024-04-27T00:00:00.000Z";
  // Holds both the promotion text and a differential flag, so the case passes only while promotion
  // is tested first.
  fake->logs["s-full"] = R"(Promoting backup level to full <x value="differential" name="brtype">)";
  fake->logs["s-diff"] = R"(<x value="differential_full" name="backup-type"> target[0]=vm-a<br>target[12]=vm b<)";
  // An empty error log makes resolveLogs fall back to the row's summaries.
  fake->errorLogs["s-fail"] = "";
  // Adds five characters at a time until the text has exactly 5000, which is too long for a single
  // log entry.
  fake->errorLogs["s-long"] = [] {
    std::string words;
    while (words.size() < 5000) words += "word ";
    return words;
  }();
  // Fields that a row leaves out keep their defaults. That is why cases without a client expect an
  // asset with an empty name, and the case without an error code or summaries still works.
  struct Case {
    const char* name;
    backupItem row;
    std::string wantLevel, wantAssets, wantStatus;
    int64_t wantExpiry;
    size_t wantLogEntries;
  } cases[] = {
      {"completed, recent, promoted",
       {.domain = "/", .group = "G", .client = "h1", .sessionId = "s-full", .startDateTime = recent,
        .endDateTime = recent, .size = 1536, .statusCode = 30000, .expirationAt = "2024-06-30 23:00:00+02",
        .pluginNumber = 1001},
       "full", R"([{"name":"h1"}])", "30000 - Completed", 1719781200, 0},
      {"hyper-v from the log, differential",
       {.sessionId = "s-diff", .startDateTime = recent, .endDateTime = recent, .statusCode = 30000,
        .expirationAt = "No End Date", .pluginNumber = 3032},
       "differential", R"([{"name":"vm-a"},{"name":"vm b"}])", "30000 - Completed", 1714550400 + 3600 + 3153600000LL, 0},
      {"older than 3 days: no log request",
       {.sessionId = "s-old", .startDateTime = old, .endDateTime = old, .statusCode = 30000,
        .expirationAt = "No End Date", .pluginNumber = 3033},
       "incremental", "", "30000 - Completed", 1714550400 + 3600 + 3153600000LL, 0},
      {"failed with an empty error log",
       {.sessionId = "s-fail", .startDateTime = old, .endDateTime = old, .statusCode = 30999, .errorCode = 10007,
        .expirationAt = "No End Date", .statusCodeSummary = "Activity failed", .errorCodeSummary = "client error"},
       "incremental", R"([{"name":""}])", "30999 - Failed", 1714550400 + 3600 + 3153600000LL, 1},
      {"long error log in parts", {.sessionId = "s-long", .startDateTime = old, .endDateTime = old,
                                   .statusCode = 12345, .expirationAt = "No End Date"},
       "incremental", R"([{"name":""}])", "30998 - Unknown", 1714550400 + 3600 + 3153600000LL, 3},
  };
  for (const auto& c : cases) {
    // The fake is shared by all cases, so earlier lookups must be cleared before askedLog is
    // worked out.
    fake->calls.clear();
    auto got = AvamarJobSessionProcessor(fake).ProcessJobSessions({c.row}, {});
    ASSERT_TRUE(got) << c.name << got.error().text();
    ASSERT_EQ(got->size(), 1u) << c.name;
    const auto& s = (*got)[0];
    EXPECT_EQ(s.Level, c.wantLevel) << c.name;
    EXPECT_EQ(s.Assets, c.wantAssets) << c.name;
    EXPECT_EQ(s.Status, c.wantStatus) << c.name;
    EXPECT_EQ(s.ExpirationAt, c.wantExpiry) << c.name;
    EXPECT_EQ(s.Type, "backup") << c.name;
    if (c.wantLogEntries == 0) {
      // A successful backup never reaches resolveLogs, so its logs stay an empty string and not an
      // empty JSON list.
      EXPECT_EQ(s.Logs, "") << c.name;
    } else {
      auto logs = nlohmann::json::parse(s.Logs);
      EXPECT_EQ(logs.size(), c.wantLogEntries) << c.name;
    }
    bool askedLog = std::find(fake->calls.begin(), fake->calls.end(), "log " + c.row.sessionId) != fake->calls.end();
    // The log must be requested for exactly the rows that start at recent; a request for an old
    // one fails the test too.
    EXPECT_EQ(askedLog, c.row.startDateTime == recent) << c.name;
  }
  auto failed = AvamarJobSessionProcessor(fake).ProcessJobSessions(
      {{.sessionId = "s-fail", .startDateTime = old, .endDateTime = old, .statusCode = 30999, .errorCode = 7,
        .expirationAt = "No End Date", .statusCodeSummary = "Activity failed", .errorCodeSummary = "client error"}},
      {});
  // The date is the row's end time in seconds, and the message is the two summaries joined by a
  // space.
  EXPECT_EQ((*failed)[0].Logs, R"([{"date":"1714176000","error_code":"7","message":"Activity failed client error"}])");
}

// The first row fails on its start, which lacks milliseconds; the second has good times but an
// expiry in another date form. Both errors must carry the raw text as debug data.
TEST_F(AvamarProcessors, UnreadableTimesAndExpiriesEndTheRun) {
  for (const auto& row : {backupItem{.startDateTime = "2024-05-01T00:00:00Z", .endDateTime = "2024-05-01T00:00:00.000Z"},
                          backupItem{.startDateTime = "2024-05-01T00:00:00.000Z", .endDateTime = "2024-05-01T00:00:00.000Z",
                                     .expirationAt = "30/06/2024"}}) {
    auto got = AvamarJobSessionProcessor(fake).ProcessJobSessions({row}, {});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().debugData().has_value());
  }
}

TEST_F(AvamarProcessors, ReplicationsAndRestores) {
  fake->groups["g-rep"] = {"g-rep", "Rep", "/clients"};
  // The first row has no times at all, so the call succeeds only because "1234#2" is skipped
  // before its times are parsed.
  auto got = AvamarJobSessionProcessor(fake).ProcessJobSessions(
      {}, {{.client = "h1", .wid = "1234#2", .groupId = "g-rep"},
           {.client = "h1", .pluginNumber = 3032, .wid = "1234", .startDateTime = "2024-05-01T00:00:00.000Z",
            .endDateTime = "2024-05-01T00:10:00.000Z", .size = 5, .statusCode = 30000, .sessionId = "r1",
            .groupId = "g-rep"}});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PolicyName, "/clients/Rep");
  EXPECT_EQ((*got)[0].Level, "not_defined");
  // A replication's expiry repeats its end time.
  EXPECT_EQ((*got)[0].ExpirationAt, (*got)[0].EndTime);
  EXPECT_EQ((*got)[0].Type, "replication");
  EXPECT_EQ((*got)[0].Assets, "");  // a Hyper-V plug-in without a backup log

  auto restores = AvamarRestoreProcessor(fake).ProcessRestores(
      {{"x1", "2024-05-01T00:00:00.000Z", "2024-05-01T00:05:00.000Z", 77, -2}});
  ASSERT_TRUE(restores);
  // The code -2 has a label without a leading number, which shows that labels are taken whole from
  // the table and not built from the code.
  EXPECT_EQ((*restores)[0].Status, "Partial Repl. & Completed w/Exception");
  EXPECT_EQ((*restores)[0].Size, "77");
  EXPECT_FALSE(AvamarRestoreProcessor(fake).ProcessRestores({{"x2", "yesterday", "", 0, 0}}));
}

TEST(AvamarTimes, WindowAndReplyForms) {
  EXPECT_EQ(*convertDateToApiFormat("2024-03-01T10:00:00-03:00"), "2024-03-01T13:00:00.000Z");
  EXPECT_FALSE(convertDateToApiFormat("2024-03-01"));
  // The fraction is dropped, not rounded up to the next second.
  EXPECT_EQ(*convertApiDateToTimestamp("2024-03-01T13:00:00.999Z"), 1709298000);
  // In turn: no milliseconds, an offset in place of "Z", month 13, and empty text.
  for (const char* bad : {"2024-03-01T13:00:00Z", "2024-03-01T13:00:00.000+01:00", "2024-13-01T13:00:00.000Z", ""})
    EXPECT_FALSE(convertApiDateToTimestamp(bad)) << bad;
  EXPECT_EQ(resolvePolicyName("/", "Gold"), "/Gold");
  EXPECT_EQ(resolvePolicyName("/clients", "Gold"), "/clients/Gold");
  EXPECT_TRUE(isReplicationSubSession("1234#2"));
  EXPECT_FALSE(isReplicationSubSession("1234#"));
  EXPECT_FALSE(isReplicationSubSession("1234"));
}

TEST(AvamarStatusCodes, TableAndDefault) {
  ASSERT_TRUE(LoadStatusCodes());
  EXPECT_EQ(resolveStatusCode(30000), "30000 - Completed");
  EXPECT_EQ(resolveStatusCode(30005), "30005 - Completed w/Exception(s)");
  EXPECT_EQ(resolveStatusCode(-2), "Partial Repl. & Completed w/Exception");
  // A code that the table lacks takes the label of 30998, so the original number does not appear
  // in the result.
  EXPECT_EQ(resolveStatusCode(12345), "30998 - Unknown");
}

}  // namespace
}  // namespace avamarV19
