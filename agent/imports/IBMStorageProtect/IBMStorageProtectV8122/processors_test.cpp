#include "imports/IBMStorageProtect/IBMStorageProtectV8122/processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/IBMStorageProtect/IBMStorageProtectV8122/execute.h"
#include "support/imports/kit.h"

namespace IBMStorageProtectV8122 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The product as the session processor sees it.
class FakeClient : public Client {
 public:
  struct LogCall {
    int64_t start, end;
    std::string node, schedule, sessions, type;
  };
  std::vector<LogCall> logCalls;
  std::vector<std::string> retentionNodes;
  std::vector<std::pair<int64_t, int64_t>> retentionSpans;
  utils::Result<JobSessionRetention> retention = JobSessionRetention{"30", "60"};
  std::vector<JobSessionLog> logs;

  utils::Result<std::vector<JobSessionLog>> GetJobSessionLogs(int64_t start, int64_t end, const std::string& node,
                                                              const std::string& schedule, const std::string& sessions,
                                                              const std::string& type) override {
    logCalls.push_back({start, end, node, schedule, sessions, type});
    return logs;
  }
  utils::Result<JobSessionRetention> GetJobSessionRetention(int64_t start, int64_t end, const std::string& node,
                                                            const std::string&) override {
    retentionNodes.push_back(node);
    retentionSpans.emplace_back(start, end);
    return retention;
  }
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string&, const std::string&) override { return {}; }
  utils::Result<std::vector<policyItem>> GetPolicies() override { return {}; }
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string&, const std::string&) override { return {}; }
};

jobSessionItem Row() {
  jobSessionItem r;
  r.DomainName = "STANDARD";
  r.ScheduleName = "DAILY";
  r.NodeName = "NODE1";
  r.Status = "0";
  r.StartTime = {0, 1714550400, 7200};
  r.EndTime = {0, 1714554000, 7200};
  r.Size = 4096;
  r.SessionId = 15;
  r.Action = "INCREMENTAL";
  r.Type = "BACKUP";
  return r;
}

class IBMProcessors : public testsupport::ImporterTest {
 protected:
  utils::Result<JobSessionsResult> Process(std::vector<jobSessionItem> rows) {
    return IBMStorageProtectJobSessionProcessor(fake).ProcessJobSessions(std::move(rows));
  }
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
};

TEST_F(IBMProcessors, PolicyAndAssetNames) {
  auto got = IBMStorageProtectPolicyProcessor().ProcessPolicies(
      {{"STANDARD", "DAILY", "NODE1", "10.0.0.1"}, {std::nullopt, "ADMIN_SCHED", "localhost", std::nullopt},
       {"STANDARD", "EMPTY", "", std::nullopt}, {"", "X", "", "tcp-only"}});
  std::vector<std::string> pairs;
  for (const auto& p : got) pairs.push_back(p.PolicyName + "|" + p.AssetName);
  EXPECT_THAT(pairs, ElementsAre("DAILY (STANDARD)|NODE1 (10.0.0.1)", "ADMIN_SCHED|localhost", "EMPTY (STANDARD)|",
                                 "X ()|tcp-only"));
}

TEST_F(IBMProcessors, RestoreStatus) {
  auto got = IBMStorageProtectRestoreProcessor().ProcessRestores(
      {{.SessionId = -3, .Status = 0, .Bytes = 10, .Failed = 3}, {.SessionId = 2, .Status = 4, .Failed = 2},
       {.SessionId = 3}});
  EXPECT_EQ(got[0].Status, "-1");
  EXPECT_EQ(got[0].SessionId, "-3");
  EXPECT_EQ(got[1].Status, "4");
  EXPECT_EQ(got[2].Status, "0");
  EXPECT_EQ(got[2].Size, "0");
}

TEST_F(IBMProcessors, PolicyNamesTypesAndLevels) {
  struct Case {
    const char* name;
    jobSessionItem row;
    std::string wantPolicy, wantType, wantLevel, wantAsset;
  } cases[] = {
      {"scheduled backup", Row(), "DAILY (STANDARD)", "backup", "incremental", "NODE1"},
      {"database backup", [] { jobSessionItem r; r.Type = "FULL_DBBACKUP"; r.Status = "0"; return r; }(),
       "(IDB) localhost", "backup", "not_defined", "localhost"},
      {"replication", [] { jobSessionItem r = Row(); r.ScheduleName = ""; r.DomainName.reset(); r.NodeName = "";
                           r.Type = "REPLICATION"; r.Address = "10.1.1.1:1500"; return r; }(),
       "(RPL) 10.1.1.1:1500", "replication", "incremental", "10.1.1.1:1500"},
      {"replication without address", [] { jobSessionItem r = Row(); r.ScheduleName = ""; r.DomainName.reset();
                                            r.NodeName = ""; r.Type = "REPLICATION"; return r; }(),
       "(RPL) ", "replication", "incremental", "localhost"},
      {"external node", [] { jobSessionItem r = Row(); r.ScheduleName = ""; r.Action.reset(); return r; }(),
       "(EXT) NODE1 (STANDARD)", "backup", "not_defined", "NODE1"},
      {"unknown level and type", [] { jobSessionItem r = Row(); r.Action = "WEEKLYFULL"; r.Type = "MIGRATE"; return r; }(),
       "DAILY (STANDARD)", "MIGRATE", "not_defined", "NODE1"},
      {"unknown level again", [] { jobSessionItem r = Row(); r.Action = "WEEKLYFULL"; r.Type = "MIGRATE"; return r; }(),
       "DAILY (STANDARD)", "MIGRATE", "not_defined", "NODE1"},
  };
  for (const auto& c : cases) {
    auto got = Process({c.row});
    ASSERT_TRUE(got) << c.name << got.error().text();
    ASSERT_EQ(got->sessions.size(), 1u) << c.name;
    const auto& s = got->sessions[0];
    EXPECT_EQ(s.PolicyName, c.wantPolicy) << c.name;
    EXPECT_EQ(s.Type, c.wantType) << c.name;
    EXPECT_EQ(s.Level, c.wantLevel) << c.name;
    EXPECT_EQ(s.Assets, R"([{"name":")" + c.wantAsset + R"("}])") << c.name;
  }
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined: WEEKLYFULL. Job type: MIGRATE", "Job type not defined: MIGRATE"));
}

TEST_F(IBMProcessors, ExpiryFromRetention) {
  const int64_t start = 1714550400, end = 1714554000;
  struct Case {
    const char* name;
    std::string type;
    utils::Result<JobSessionRetention> retention;
    int64_t want;
  } cases[] = {
      {"retention days with blanks", "BACKUP", JobSessionRetention{" 30 ", "60"}, start + 30 * 86400},
      {"default when own empty", "BACKUP", JobSessionRetention{"  ", "60"}, start + 60 * 86400},
      {"NOLIMIT", "BACKUP", JobSessionRetention{"NOLIMIT", ""}, start + 863913600},
      {"letters", "BACKUP", JobSessionRetention{"abc", ""}, end},
      {"no rows: the domain's backup retention", "BACKUP", JobSessionRetention{}, start + 14 * 86400},
      {"server error: the domain's archive retention", "ARCHIVE",
       utils::Fail(utils::Error::WithStatus("status: 500 Internal Server Error. ...", 500)), start + 365 * 86400},
      {"database backup: 9999 days, no lookup", "INCR_DBBACKUP", JobSessionRetention{"1", "1"}, start + 863913600},
      {"replication: its end", "REPLICATION", JobSessionRetention{"1", "1"}, end},
  };
  for (const auto& c : cases) {
    fake->retention = c.retention;
    fake->retentionSpans.clear();
    auto r = Row();
    r.Type = c.type;
    r.DomainArchiveRetention = 365;
    r.DomainBackupRetention = 14;
    auto got = Process({r});
    ASSERT_TRUE(got) << c.name << got.error().text();
    EXPECT_EQ(got->sessions[0].ExpirationAt, c.want) << c.name;
    EXPECT_EQ(fake->retentionSpans.size(), c.type == "INCR_DBBACKUP" ? 0u : 1u) << c.name;
  }
  fake->retention = utils::Fail(utils::Error::WithStatus("status: 403 Forbidden", 403));
  EXPECT_FALSE(Process({Row()}));
  // A retention of more days than 64 bits hold names the session.
  fake->retention = JobSessionRetention{"999999999999999999", ""};
  auto over = Process({Row()});
  ASSERT_FALSE(over);
  EXPECT_THAT(over.error().text(), HasSubstr("retention of session 15 out of range"));
}

TEST_F(IBMProcessors, LogsAndTheirQuery) {
  auto failed = Row();
  failed.Status = "4";
  failed.ActivityDetails = "SESSION_LIST: 12,15";
  auto alerted = Row();
  alerted.SessionId = 1;
  alerted.Severity = "W";
  alerted.LogMessage = "ANR9999W worst";
  alerted.LogDate = {0, 1714552000, 0};
  alerted.ActivityDetails = "SESSION_LIST: 12,15";
  for (int i = 0; i < 12; ++i) fake->logs.push_back({{0, 1714550500 + i, 0}, "ANR000" + std::to_string(i) + "E m"});

  auto got = Process({Row(), failed, alerted});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->sessions[0].Logs, "");  // status 0, no alert: no query
  EXPECT_EQ(got->sessions[2].Status, "CRV-ERROR");
  ASSERT_EQ(fake->logCalls.size(), 2u);
  EXPECT_EQ(fake->logCalls[0].sessions, "12,15");
  EXPECT_EQ(fake->logCalls[1].sessions, "12,15,1");  // numbers, not text: 1 is not in "12,15"
  EXPECT_EQ(fake->logCalls[0].start, 1714550400 + 7200);
  EXPECT_EQ(fake->logCalls[0].end, 1714554000 + 7200 + 5);
  auto logs = nlohmann::json::parse(got->sessions[2].Logs);
  ASSERT_EQ(logs.size(), 10u);  // the worst message appended as the 13th and cut away
  EXPECT_EQ(logs[0]["error_code"], "ANR0000E");

  fake->logs = {{{0, 5, 0}, std::string(1025, 'x')}, {{0, 6, 0}, std::string(1024, 'y')}, {{0, 7, 0}, ""}};
  fake->logCalls.clear();
  auto cut = Process({failed});
  auto entries = nlohmann::json::parse(cut->sessions[0].Logs);
  EXPECT_EQ(entries[0]["message"], std::string(1021, 'x') + "...");
  EXPECT_EQ(entries[1]["message"], std::string(1024, 'y'));
  EXPECT_EQ(entries[2]["error_code"], "");
}

TEST_F(IBMProcessors, SessionLists) {
  struct Case {
    const char* details;
    int64_t own;
    std::string type, want;
  } cases[] = {
      {"SESSION_LIST: 12,15", 15, "BACKUP", "12,15"},
      {"SESSION_LIST: 12,15", 7, "BACKUP", "12,15,7"},
      {"SESSION_LIST: 12, 15", 1, "BACKUP", "12,15,1"},
      {"SESSION_LIST: 12,15) OR (1=1", 7, "BACKUP", "7"},  // not a list of numbers: the own number alone
      {"SESSION_LIST: ", 7, "BACKUP", "7"},
      {"SESSION_LIST: 1 SESSION_LIST: 2", 7, "BACKUP", "7"},
      {"SESSION_LIST: 12", -1, "BACKUP", "12"},
      {"", -1, "BACKUP", ""},
      {"SESSION_LIST: 12", 9, "FULL_DBBACKUP", "9"},
  };
  for (const auto& c : cases) {
    jobSessionItem r;
    r.ActivityDetails = c.details;
    r.SessionId = c.own;
    r.Type = c.type;
    EXPECT_EQ(getSessionList(r), c.want) << c.details;
  }
}

TEST_F(IBMProcessors, SubJobsAndVmRowsGatherPoliciesOnce) {
  auto vm = Row();
  vm.ActivityDetails = "VMware";
  vm.SubEntity = "vm-01";
  auto sub = vm;
  sub.SubEntity = "vm-02";
  sub.ActivityType = "Incremental Forever - Incremental";  // a sub-job: a policy, no session
  auto gone = vm;
  gone.Status = "4390";
  gone.SubEntity = "vm-03";
  auto unscheduled = Row();
  unscheduled.ScheduleName = "";
  auto again = unscheduled;
  auto got = Process({vm, sub, gone, unscheduled, again});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->sessions.size(), 4u);  // the sub-job yields none
  EXPECT_EQ(got->sessions[0].Level, "not_defined");  // a VM row's level comes from its activity type
  EXPECT_EQ(got->sessions[0].Assets, R"([{"name":"vm-01"}])");
  EXPECT_EQ(got->sessions[1].Assets, R"([{"name":"vm-03"}])");
  EXPECT_EQ(got->sessions[1].Level, "incremental");  // from the action, no VM policy
  std::vector<std::string> pairs;
  for (const auto& p : got->policies) pairs.push_back(p.PolicyName + "|" + p.AssetName);
  EXPECT_THAT(pairs, ElementsAre("DAILY (STANDARD)|vm-01", "DAILY (STANDARD)|vm-02",
                                 "(EXT) NODE1 (STANDARD)|NODE1"));
  EXPECT_EQ(fake->retentionNodes.size(), 5u);  // also for the sub-job
}

TEST(IBMWindow, ClockTimeInTheTextsOwnOffset) {
  EXPECT_EQ(*convertDateToApiFormat("2024-03-01T10:00:00-03:00"), "2024-03-01 10:00:00");
  EXPECT_EQ(*convertDateToApiFormat("2024-03-01T10:00:00Z"), "2024-03-01 10:00:00");
  EXPECT_FALSE(convertDateToApiFormat("2024-03-01 10:00"));
}

}  // namespace
}  // namespace IBMStorageProtectV8122
