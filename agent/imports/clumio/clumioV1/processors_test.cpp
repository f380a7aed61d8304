/*
 * Checks the processors and their helper functions against a scripted client and the test store.
 * FakeClient hands out prepared details and one fixed size, and records its calls, so the tests
 * can assert both the converted records and which requests were made for them. Unfinished tasks
 * are checked through the rows they leave in the running-task table. The helper functions are
 * tested directly, mostly at the borders where a rule changes.
 */
#include "imports/clumio/clumioV1/processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/kit.h"

namespace clumioV1 {
namespace {

using ::testing::ElementsAre;

// The product as the processors see it.
class FakeClient : public ClientInterface {
 public:
  utils::Zone zone = utils::Zone::UTC();
  // Replies by task id, errors included. An id that is not listed gets an empty list.
  std::map<std::string, utils::Result<std::vector<TaskDetail>>> details;
  // Ids in call order, which shows the tasks that caused a details call.
  std::vector<std::string> detailCalls;
  std::vector<std::tuple<std::string, std::string, std::string>> statCalls;
  // Returned for each statistics call, so a session of size 777 proves that the call was made.
  uint64_t transferred = 777;

  // The processors do not call FindTask or the listing methods; these overrides exist because the
  // interface demands them.
  utils::Result<Task> FindTask(const std::string&) override { return utils::Failf("not here"); }
  utils::Result<std::vector<Task>> GetBackupTasks(const std::string&, const std::string&) override { return {}; }
  Config GetConfig() const override { return {"", "", zone}; }
  utils::Result<std::pair<std::vector<Policy>, std::vector<PolicyAsset>>> GetPolicies() override { return {}; }
  utils::Result<std::vector<Task>> GetRestoreTasks(const std::string&, const std::string&) override { return {}; }
  utils::Result<std::vector<TaskDetail>> GetTaskDetails(const std::string& id) override {
    detailCalls.push_back(id);
    auto it = details.find(id);
    if (it == details.end()) return std::vector<TaskDetail>{};
    return it->second;
  }
  utils::Result<TaskProtectionStatistic> GetTaskProtectionStatistics(const std::string& asset, const std::string& from,
                                                                     const std::string& to) override {
    statCalls.emplace_back(asset, from, to);
    return TaskProtectionStatistic{transferred};
  }
};

class ClumioProcessors : public testsupport::ImporterTest {
 protected:
  // The store must exist before a test runs, since unfinished tasks are written to it and read
  // back.
  void SetUp() override {
    ImporterTest::SetUp();
    CreateStore();
  }
  repositories::ToolSetting tool = [] {
    repositories::ToolSetting t;
    t.ConnectionId = "conn-1";
    return t;
  }();
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
};

// The three times differ, so an expected value tells which one was used: created 10:00:00, started
// 10:00:05.5, ended 11:00:00. The half second also shows where fractions are dropped.
Task Ended(const std::string& id, const std::string& type = "aws_ebs_volume_incremental_backup") {
  return {id, "completed", "2024-05-01T10:00:00Z", "2024-05-01T10:00:05.5Z", "2024-05-01T11:00:00Z", type, "a-1",
          "aws_ebs_volume"};
}

TEST_F(ClumioProcessors, LevelsAndOperations) {
  EXPECT_EQ(getJobLevel("aws_ebs_volume_snapshot"), "full");
  EXPECT_EQ(getJobLevel("ec2_mssql_database_seeding"), "full");
  EXPECT_EQ(getJobLevel("ec2_mssql_log_backup"), "transactional");
  EXPECT_EQ(getJobLevel("aws_ebs_volume_incremental_backup"), "incremental");

  // Each operation has its own unit, so the unit alone tells which one was chosen.
  Policy p{"p1", "Gold",
           {{"aws_ebs_volume_backup", "days", 1}, {"protection_group_backup", "weeks", 2}, {"aws_ebs_volume", "years", 3}}};
  Task s3 = Ended("t");
  s3.AssetType = "protection_group_s3_asset";
  // No operation type contains protection_group_s3_asset. The lookup goes by
  // protection_group_backup instead and lands on the second operation.
  EXPECT_EQ(getPolicyOperation(s3, &p).RetentionUnit, "weeks");
  Task ebs = Ended("t");
  EXPECT_EQ(getPolicyOperation(ebs, &p).RetentionUnit, "days");  // the first operation containing the type
  ebs.AssetType = "microsoft365_mailbox";
  auto none = getPolicyOperation(ebs, &p);
  EXPECT_EQ(none.RetentionUnit, "days");
  EXPECT_EQ(none.RetentionValue, 0);
  // With no policy at all, the fallback still carries the task's own asset type.
  EXPECT_EQ(getPolicyOperation(Ended("t"), nullptr).Type, "aws_ebs_volume");
}

TEST_F(ClumioProcessors, RetentionUnits) {
  auto plus2 = utils::Zone::Fixed(7200);
  Task jan31 = Ended("t");
  jan31.StartTime = "2024-01-31T08:00:00+02:00";  // 06:00Z, 08:00 on the run's clock
  auto at = [](const char* s) { return utils::ParseRFC3339(s)->unix; };
  // The months case is the telling one: one month after 31 January is 31 February, which in the
  // leap year 2024 rolls over to 2 March, still 08:00 on the run's clock. The last two cases, with
  // an unknown and an empty unit, expect the start unchanged.
  struct Case {
    std::string unit;
    int64_t value;
    int64_t want;
  } cases[] = {
      {"hours", 5, at("2024-01-31T11:00:00Z")},
      {"days", 2, at("2024-02-02T06:00:00Z")},
      {"weeks", 1, at("2024-02-07T06:00:00Z")},
      {"months", 1, at("2024-03-02T08:00:00+02:00")},
      {"years", 1, at("2025-01-31T06:00:00Z")},
      {"minutes", 30, at("2024-01-31T06:00:00Z")},
      {"", 0, at("2024-01-31T06:00:00Z")},
  };
  for (const auto& c : cases) {
    auto got = getRetentionTimestamp(jan31, {"x", c.unit, c.value}, plus2);
    ASSERT_TRUE(got) << c.unit;
    EXPECT_EQ(*got, c.want) << c.unit;
  }
  Task noStart = Ended("t");
  noStart.StartTime.reset();
  // The nine days are not added: without a start the expiry is the creation time.
  EXPECT_EQ(*getRetentionTimestamp(noStart, {"x", "days", 9}, plus2), at("2024-05-01T10:00:00Z"));
  // A billion years is far above the 9972 the day limit allows. Hours do not pass that limit, so
  // the next case must fail in the checked multiplication.
  EXPECT_FALSE(getRetentionTimestamp(jan31, {"x", "years", 1'000'000'000}, plus2));
  EXPECT_FALSE(getRetentionTimestamp(jan31, {"x", "hours", INT64_MAX}, plus2));
}

TEST_F(ClumioProcessors, LogsFromDetails) {
  std::vector<TaskDetail> eleven;
  // The remainder keeps the seconds at one digit, so the eleventh entry has a valid date too,
  // 10:00:00 again.
  for (int i = 0; i < 11; ++i) eleven.push_back({"m" + std::to_string(i), "error", "2024-05-01T10:00:0" + std::to_string(i % 10) + "Z"});
  // Entries 4 and 7 lie within the ten that survive the cut, so they take up places before the
  // filter drops them.
  eleven[4].Date = "";
  eleven[7].Severity = "";
  auto logs = nlohmann::json::parse(*convertLogsToJson(eleven));
  ASSERT_EQ(logs.size(), 8u);  // the first dropped by the cut, then two without a field
  EXPECT_EQ(logs[0]["message"], "m1");
  EXPECT_EQ(logs[0]["error_code"], "error");

  auto one = [](std::string m) { return nlohmann::json::parse(*convertLogsToJson({{m, "warning", "2024-05-01T10:00:00Z"}}))[0]["message"]; };
  // The border lies at 2048 bytes: 2047 pass whole, while 2048 become 2044 and three dots, 2047
  // again.
  EXPECT_EQ(one(std::string(2047, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(one(std::string(2048, 'a')), std::string(2044, 'a') + "...");
  EXPECT_EQ(*convertLogsToJson({}), "[]");
  // A date that is no date fails the conversion rather than dropping the entry.
  EXPECT_FALSE(convertLogsToJson({{"m", "error", "soon"}}));
}

TEST_F(ClumioProcessors, BackupTasksToJobSessions) {
  // Despite this error the task must still give a session, with an empty JSON list as its logs.
  fake->details["t-failed"] = utils::Fail(utils::Error("details down"));
  fake->details["t-warn"] = std::vector<TaskDetail>{{"low space", "warning", "2024-05-01T10:30:00Z"}};
  Task noStart = Ended("t-nostart");
  noStart.StartTime.reset();
  Task failed = Ended("t-failed");
  failed.Status = "failed";
  Task warn = Ended("t-warn");
  warn.Status = "completed_with_warnings";
  Task orphan = Ended("t-orphan");
  orphan.AssetId = "a-none";
  Task running = Ended("t-running");
  running.EndTime.reset();
  // It has no end time either, so its level alone must keep it out of the running-task table.
  Task group = Ended("t-group", "protection_group_backup");
  group.EndTime.reset();
  // Asset a-1 is listed twice. The first entry must win, which gives Gold and vol-1 below.
  JobSessionProcessor p(tool, fake, {{"p1", "Gold", "a-1", "vol-1"}, {"p2", "Other", "a-1", "vol-1 again"}},
                        {{"p1", "Gold", {{"aws_ebs_volume", "days", 7}}}});
  auto got = p.Process({Ended("t-ok"), noStart, failed, warn, orphan, running, group});
  ASSERT_TRUE(got) << got.error().text();
  // Seven tasks go in and five come out: t-running becomes a row and t-group is skipped.
  ASSERT_EQ(got->size(), 5u);
  const auto& ok = (*got)[0];
  EXPECT_EQ(ok.PolicyName, "Gold");
  EXPECT_EQ(ok.Assets, R"([{"name":"vol-1"}])");
  EXPECT_EQ(ok.Size, "777");
  EXPECT_EQ(ok.Logs, "");
  EXPECT_EQ(ok.StartTime, utils::ParseRFC3339("2024-05-01T10:00:00Z")->unix);
  // Seven days from the start at 10:00:05.5, without the fraction, and not from the creation time.
  EXPECT_EQ(ok.ExpirationAt, utils::ParseRFC3339("2024-05-08T10:00:05Z")->unix);
  EXPECT_EQ((*got)[1].Size, "0");
  // Both tasks share a creation time, which is the expiry when there is no start.
  EXPECT_EQ((*got)[1].ExpirationAt, ok.StartTime);
  EXPECT_EQ((*got)[2].Logs, "[]");
  // The date is 10:30:00Z of the detail itself, in Unix seconds and written as text.
  EXPECT_EQ((*got)[3].Logs, R"([{"date":"1714559400","error_code":"warning","message":"low space"}])");
  EXPECT_EQ((*got)[4].PolicyName, "Unknown");
  EXPECT_EQ((*got)[4].Assets, R"([{"name":""}])");
  // The statistics span: the start as received to one second later.
  EXPECT_EQ(fake->statCalls[0], std::make_tuple(std::string("a-1"), std::string("2024-05-01T10:00:05.5Z"),
                                                std::string("2024-05-01T10:00:06Z")));
  // The two tasks whose status is not exactly completed are the ones that ask for details.
  EXPECT_THAT(fake->detailCalls, ElementsAre("t-failed", "t-warn"));
  auto rows = repositories::GetClumioRunningTasks("conn-1", "BACKUP");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);  // never the protection-group backup
  EXPECT_EQ((*rows)[0].TaskId, "t-running");
}

TEST_F(ClumioProcessors, RestoreTasks) {
  // Unlike the protection-group backup above, this type is not filtered, so it must leave a row.
  Task running = Ended("r-running", "protection_group_restore");
  running.EndTime.reset();
  auto got = RestoreEvidenceProcessor(tool, fake).Process({Ended("r-1", "ebs_restore"), running});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Size, "0");
  EXPECT_EQ((*got)[0].StartTime, utils::ParseRFC3339("2024-05-01T10:00:00Z")->unix);  // created, not started
  EXPECT_EQ(repositories::GetClumioRunningTasks("conn-1", "RESTORE")->size(), 1u);
  Task bad = Ended("r-2");
  bad.CreatedTime = "then";
  // An unreadable creation time fails the batch.
  EXPECT_FALSE(RestoreEvidenceProcessor(tool, fake).Process({bad}));
}

}  // namespace
}  // namespace clumioV1
