#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"
#include "imports/acronis/acronisV1/execute.h"
#include "support/imports/kit.h"

namespace acronisV1::api::endpoints {
namespace {

using ::testing::ElementsAre;

class AcronisConverters : public testsupport::ImporterTest {};

Task TaskOf(const std::string& json) { return *utils::json::Decode<Task>(json); }

TEST_F(AcronisConverters, JobTypeTableWarnsOncePerUnknownPlanType) {
  struct Case {
    const char* task;
    const char* want;
  } cases[] = {
      {R"({"policy":{"type":"backup"}})", "backup"},
      {R"({"policy":{"type":"BACKUP"}})", "backup"},
      {R"({"policy":{"type":"replicate"}})", "replication"},
      {R"({"policy":{"type":"Replicate"}})", "replication"},
      {R"({"policy":{"type":"policy.backup.azure"}})", "backup"},
      {R"({"policy":{"type":"archive"},"context":{"Persistent":{"IsReplicationPlan":true}}})", "replication"},
      {R"({"policy":{"type":"archive"}})", "backup"},
      {R"({"policy":{"type":"archive"}})", "backup"},
      {R"({"policy":{"type":"policy.Backup.x"}})", "backup"},  // "backup" must appear as written
  };
  for (const auto& c : cases) EXPECT_EQ(resolveJobType(TaskOf(c.task)), c.want) << c.task;
  EXPECT_THAT(Warnings(), ElementsAre("Job type not defined: archive", "Job type not defined: policy.Backup.x"));
}

TEST_F(AcronisConverters, LogsKeepTheLastTenCutAtAByteAndFallBackToTheCode) {
  std::vector<utils::JobSessionLog> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back({std::to_string(i), "W" + std::to_string(i), "m" + std::to_string(i)});
  auto kept = CutLogs(fifteen);
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front().Message, "m5");
  EXPECT_EQ(kept.back().Message, "m14");

  struct Case {
    const char* name;
    std::string message;
    std::string want;
  } cases[] = {
      {"2048 bytes stay", std::string(2048, 'x'), std::string(2048, 'x')},
      {"2049 bytes cut", std::string(2049, 'x'), std::string(2044, 'x') + "..."},
      {"3000 bytes cut", std::string(3000, 'y'), std::string(2044, 'y') + "..."},
      {"empty takes the code", "", "E42"},
  };
  for (const auto& c : cases) {
    auto got = CutLogs({{"1", "E42", c.message}});
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].Message, c.want) << c.name;
  }
  EXPECT_EQ(LogsText({}), "");
  EXPECT_EQ(LogsText(CutLogs({{"5", "E1", ""}})), R"([{"date":"5","error_code":"E1","message":"E1"}])");
}

TEST_F(AcronisConverters, RecordsFromTasks) {
  ApiClient client({});
  struct Case {
    const char* name;
    const char* task;
    std::string size, assets, restoreSize;
  } cases[] = {
      {"sizes and resource",
       R"({"id":7,"enqueuedAt":"2024-05-01T10:00:00.123456+02:00","completedAt":"2024-05-01T08:30:00Z",
           "result":{"code":"ok"},"policy":{"name":"Daily","type":"backup"},"resource":{"name":"vm-01"},
           "progress":{"bytesSaved":1024,"bytesProcessed":4096}})",
       "1024", R"([{"name":"vm-01"}])", "4096"},
      {"no sizes, no resource name",
       R"({"id":8,"enqueuedAt":"2024-05-01T08:00:00Z","completedAt":"2024-05-01T08:30:00Z","result":{"code":"ok"}})",
       "0", "", "0"},
  };
  for (const auto& c : cases) {
    Task t = TaskOf(c.task);
    auto s = JobSessionFromTask(client, t, {});
    ASSERT_TRUE(s) << c.name << s.error().text();
    EXPECT_EQ(s->StartTime, 1714550400) << c.name;
    EXPECT_EQ(s->EndTime, 1714552200) << c.name;
    EXPECT_EQ(s->ExpirationAt, s->EndTime) << c.name;
    EXPECT_EQ(s->Size, c.size) << c.name;
    EXPECT_EQ(s->Assets, c.assets) << c.name;
    EXPECT_EQ(s->Level, "not_defined") << c.name;
    EXPECT_EQ(s->Logs, "") << c.name;
    auto r = RestoreFromTask(client, t);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Size, c.restoreSize) << c.name;
    EXPECT_EQ(r->SessionId, std::to_string(t.Id)) << c.name;
  }
  auto bad = JobSessionFromTask(client, TaskOf(R"({"enqueuedAt":"yesterday"})"), {});
  EXPECT_FALSE(bad);
  EXPECT_FALSE(RestoreFromTask(client, TaskOf(R"({"enqueuedAt":"2024-05-01T08:00:00Z","completedAt":"soon"})")));
}

TEST_F(AcronisConverters, WindowBoundsGoOutInUTC) {
  EXPECT_EQ(*convertDateToApiFormat("2024-05-01T02:00:00+02:00"), "2024-05-01T00:00:00Z");
  EXPECT_EQ(*convertDateToApiFormat("2024-05-01T00:00:00Z"), "2024-05-01T00:00:00Z");
  EXPECT_FALSE(convertDateToApiFormat("2024-05-01 00:00:00"));
  EXPECT_TRUE(isSuccess("OK") && isSuccess("ok") && isSuccess("Ok"));
  EXPECT_FALSE(isSuccess("warning"));
}

}  // namespace
}  // namespace acronisV1::api::endpoints
