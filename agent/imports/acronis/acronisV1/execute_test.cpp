/*
 * Exercises the importer against a mock product server. One fixture mounts a full set of replies
 * and checks the records and requests of a good run; a table of faults then checks that errors
 * surface and when the send is reached. The last test runs a whole pass and inspects the file it
 * delivers. Replies must be mounted before the server is started, and the expected values depend
 * closely on the mounted data.
 */
#include "imports/acronis/acronisV1/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/acronis/acronisV1/api/endpoints/endpoints.h"
#include "imports/registry.h"
#include "support/imports/acronis/product.h"
#include "support/imports/kit.h"

namespace acronisV1 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testsupport::acronis;

// Builds a JSON array of n warnings numbered upwards from the given start. WarningList(0, 2) gives
// the codes W0 and W1 with the messages "warn 0" and "warn 1"; a non-empty msg replaces the
// message in all of them.
std::string WarningList(int from, int n, const std::string& msg = "") {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += std::string(i ? "," : "") + R"({"code":"W)" + std::to_string(from + i) + R"(","debug":{"msg":")" +
           (msg.empty() ? "warn " + std::to_string(from + i) : msg) + R"("}})";
  return out + "]";
}

// The product as the run below finds it.
void Mount(Product& p) {
    // Backup/replication tasks of the window: every result rule on one page.
  p.Tasks(RawQuery(api::endpoints::JobSessionsQuery(StartUTC, EndUTC)),
            Page({R"({"id":1,"enqueuedAt":"2024-05-01T01:00:00Z","completedAt":"2024-05-01T01:10:00Z",
                      "result":{"code":"OK"},"policy":{"name":"Daily","type":"backup"},"resource":{"name":"vm-01"},
                      "progress":{"bytesSaved":100}})",
                  R"({"id":2,"enqueuedAt":"2024-05-01T02:00:00Z","completedAt":"2024-05-01T02:10:00Z",
                      "result":{"code":"error","error":{"code":"E7","debug":{"msg":"disk full"}}},
                      "policy":{"name":"Daily","type":"archive"}})",
                  R"({"id":3,"enqueuedAt":"2024-05-01T03:00:00Z","completedAt":"2024-05-01T03:10:00Z",
                      "result":{"code":"warning"},"policy":{"name":"Copy","type":"replicate"}})",
                  R"({"id":4,"enqueuedAt":"2024-05-01T04:00:00Z","completedAt":"2024-05-01T04:10:00Z",
                      "result":{"code":"error"},"policy":{"name":"Azure","type":"policy.backup.azure"}})",
                  R"({"id":5,"enqueuedAt":"2024-05-01T05:00:00Z","completedAt":"2024-05-01T05:10:00Z",
                      "result":{"code":"ok"},"policy":{"name":"Daily","type":"archive"}})"}));
    // Task 3: the first activity page has no warnings, the second 15, a third is never asked for.
  p.Activities(3, Page({R"({"id":30,"createdAt":"2024-05-01T03:01:00Z","result":{"code":"warning"}})"}, "a2"));
  // Served for the cursor "a2" and pointing on to "a3". Its 15 warnings exceed the limit of 10
  // kept entries, so the trimming shows.
  p.Activities(3, Page({R"({"id":31,"createdAt":"2024-05-01T03:02:00Z","result":{"code":"warning","warnings":)" +
                          WarningList(0, 15) + "}}"},
                         "a3"),
                 "a2");
  // Mounted so that reading too far would be seen, both as an extra request and as a page that has
  // a warning.
  p.Activities(3, Page({R"({"id":32,"createdAt":"2024-05-01T03:03:00Z","result":{"warnings":[{"code":"X"}]}})"}),
                 "a3");
    // Task 4: one warning of 3000 bytes and one with no message.
  p.Activities(4, Page({R"({"id":40,"createdAt":"2024-05-01T04:05:00Z","result":{"code":"error","warnings":[)"
                          R"({"code":"W1","debug":{"msg":")" + std::string(3000, 'z') + R"("}},{"code":"W2"}]}})"}));
  // The two byte counts differ, so the expected size of 512 proves which one a restore uses.
  p.Tasks(RawQuery(api::endpoints::RestoresQuery(StartUTC, EndUTC)),
            Page({R"({"id":9,"enqueuedAt":"2024-05-01T06:00:00Z","completedAt":"2024-05-01T06:30:00Z",
                      "result":{"code":"ok"},"progress":{"bytesProcessed":512,"bytesSaved":1}})"}));
  // Four cases: a plan with three resources, a second plan sharing r1, a plan without context, and
  // an entry without a plan. The last two must yield no pairs.
  p.Plans(Page({R"({"policy":[{"id":"p1","type":"backup","name":"Daily"}],"context":{"items":["r1","r2","r3"]}})",
                  R"({"policy":[{"id":"p2","type":"backup","name":"Weekly"}],"context":{"items":["r1"]}})",
                  R"({"policy":[{"id":"p3","type":"backup","name":"Unapplied"}]})",
                  R"({"policy":[],"context":{"items":["r2"]}})"}));
  p.Resource("r1", "vm-01");
  p.Resource("r2", "vm-02");
  // A resource that is not found does not end the run: its pair is kept with an empty asset name.
  p.ResourceError("r3", 404, "ResourceNotFound");
}

// The product is mounted in SetUp but started only in Run, which leaves a test room to change
// replies in between.
class AcronisExecute : public testsupport::ImporterTest {
 protected:
  void SetUp() override {
    ImporterTest::SetUp();
    Mount(p);
  }

  utils::Status Run() {
    p.Start();
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = {{"api_url", p.url()}, {"client_id", "cid"}, {"secret_key", "sk"}};
    // Goes through the registry, so the tool name and version under which the importer is
    // registered are tested too.
    auto ex = imports::FindExecutor("Acronis Cyber Protect Cloud", "1");
    EXPECT_NE(ex, nullptr);
    // The zone is two hours ahead of UTC, yet the expected timestamps below are plain UTC
    // instants, because the mounted dates end in "Z".
    return ex->Execute({}, params, WindowStart, WindowEnd, utils::Zone::Fixed(7200), send.Callback());
  }

  testsupport::acronis::Product p;
  testsupport::SendRecorder send;
};

TEST_F(AcronisExecute, OneRunReadsPlansTasksAndRestores) {
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& x : send.policies) pairs.emplace_back(x.PolicyName, x.AssetName);
  // Pairs follow the order of plans, then of resources within a plan. The empty name belongs to
  // r3.
  EXPECT_THAT(pairs, ElementsAre(std::pair<std::string, std::string>{"Daily", "vm-01"}, std::pair{"Daily", "vm-02"},
                                 std::pair{"Daily", ""}, std::pair{"Weekly", "vm-01"}));
  // Two plans use r1, but the name cached on the first lookup serves the second.
  EXPECT_EQ(p.server().Count("GET", "/api/resource_management/v4/resources/r1"), 1u);

  ASSERT_EQ(send.sessions.size(), 5u);
  const auto& s = send.sessions;
  EXPECT_EQ(s[0].Logs, "");
  EXPECT_EQ(s[0].Assets, R"([{"name":"vm-01"}])");
  EXPECT_EQ(s[0].Size, "100");
  EXPECT_EQ(s[0].Status, "OK");
  // The date is 02:00:00 UTC, when task 2 was enqueued, not when it completed.
  EXPECT_EQ(s[1].Logs, R"([{"date":"1714528800","error_code":"E7","message":"disk full"}])");
  EXPECT_EQ(s[1].Type, "backup");
  EXPECT_EQ(s[1].Size, "0");
  auto logs3 = nlohmann::json::parse(s[2].Logs);
  // Of W0 to W14 the last ten remain, hence W5 first and W14 last.
  ASSERT_EQ(logs3.size(), 10u);
  EXPECT_EQ(logs3[0]["error_code"], "W5");
  EXPECT_EQ(logs3[9]["error_code"], "W14");
  // This is 03:02:00 UTC, the creation time of the activity on the second page, not a time of the
  // task.
  EXPECT_EQ(logs3[0]["date"], "1714532520");
  EXPECT_EQ(s[2].Type, "replication");
  auto logs4 = nlohmann::json::parse(s[3].Logs);
  ASSERT_EQ(logs4.size(), 2u);
  // The 3000 bytes exceed 2048, so 2044 are kept and the dots bring the message to 2047.
  EXPECT_EQ(logs4[0]["message"], std::string(2044, 'z') + "...");
  // The mounted warning has no debug part, so its message is empty and its code stands in.
  EXPECT_EQ(logs4[1]["message"], "W2");
  EXPECT_EQ(s[3].Type, "backup");
  // Tasks 2 and 5 both have the type "archive", yet one warning is expected.
  EXPECT_THAT(Warnings(), ElementsAre("Job type not defined: archive"));
  // Only tasks that are neither OK nor carry an error object ask for activities; never past the first page
  // with warnings.
  std::vector<std::string> activityQueries;
  for (const auto& r : p.server().Requests())
    if (r.path == "/api/task_manager/v2/activities") activityQueries.push_back(r.query);
  // Tasks 1 and 5 succeeded and task 2 has an error object, so only 3 and 4 appear. The follow-up
  // request carries just the cursor and the limit, without the task or result filters.
  EXPECT_THAT(activityQueries, ElementsAre("limit=50&resultCode=ge%28warning%29&taskId=3", "after=a2&limit=50",
                                           "limit=50&resultCode=ge%28warning%29&taskId=4"));

  ASSERT_EQ(send.restores.size(), 1u);
  EXPECT_EQ(send.restores[0].SessionId, "9");
  EXPECT_EQ(send.restores[0].Size, "512");
  // This is 06:30:00 UTC, the completion time of task 9.
  EXPECT_EQ(send.restores[0].EndTime, 1714545000);

  // Window bounds in UTC; recovery tasks asked for apart from the others.
  std::vector<std::string> taskFilters;
  for (const auto& r : p.server().Requests())
    if (r.path == "/api/task_manager/v2/tasks") {
      // A key may occur several times in one query, so its values are read as a range and joined
      // in the order sent.
      auto range = r.params.equal_range("policyType");
      std::string types;
      for (auto it = range.first; it != range.second; ++it) types += it->second + ";";
      taskFilters.push_back(types);
      auto done = r.params.equal_range("completedAt");
      std::vector<std::string> bounds;
      for (auto it = done.first; it != done.second; ++it) bounds.push_back(it->second);
      EXPECT_THAT(bounds, ElementsAre("ge(2024-05-01T00:00:00Z)", "lt(2024-05-02T00:00:00Z)"));
    }
  // Exactly two task requests, job sessions before restores, which also shows that neither list
  // asked for a second page.
  EXPECT_THAT(taskFilters, ElementsAre("backup;replicate;policy.backup.azure;", "recovery;"));
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
}

// Each row breaks one thing and names a piece of the expected error text. A refused lookup with a
// code other than "ResourceNotFound" must fail, unlike the r3 case above.
TEST_F(AcronisExecute, FailuresEndTheRunWithNothingSent) {
  struct Case {
    const char* name;
    // Left null, the replies stay intact and the send itself is made to fail.
    std::function<void(Product&)> fault;
    const char* want;
  } cases[] = {
      {"resource lookup refused", [](Product& x) { x.ResourceError("r2", 403, "AccessDenied"); },
       "request error: "},
      {"plan page not JSON", [](Product& x) { x.Plans("<html>"); }, "Path: imports/acronis/acronisV1"},
      {"task page of another shape",
       [](Product& x) { x.Tasks(RawQuery(api::endpoints::JobSessionsQuery(StartUTC, EndUTC)), R"({"items":{}})"); },
       "items"},
      {"send fails", nullptr, "upload refused"},
  };
  for (const auto& c : cases) {
    // A new server for each row keeps one fault from leaking into the next. The fault is applied
    // after Mount so that it replaces the good reply.
    Product fresh;
    Mount(fresh);
    if (c.fault) c.fault(fresh);
    testsupport::SendRecorder rec;
    if (!c.fault) rec.reply = utils::Failf("upload refused");
    fresh.Start();
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = {{"api_url", fresh.url()}, {"client_id", "cid"}, {"secret_key", "sk"}};
    auto st = Acronis().Execute({}, params, WindowStart, WindowEnd, utils::Zone::Fixed(7200), rec.Callback());
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
    // A read fault must stop the run before the send; only the row with the refused upload reaches
    // it, once.
    EXPECT_EQ(rec.calls, c.fault ? 0 : 1) << c.name;
  }
}

// Covers the way from the settings to the delivered file, where the other tests stop at the send
// callback.
TEST(AcronisPass, TheCentralServerReceivesTheRecords) {
  testsupport::TrustTestCA trust;
  Product p;
  p.Tasks(RawQuery(api::endpoints::JobSessionsQuery("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z")), Page({}));
  // The route names only the path, so it can answer task requests whatever window the pass works
  // out from lastCollectDate.
  p.server().Route("GET", "/api/task_manager/v2/tasks",
                   {.body = Page({R"({"id":11,"enqueuedAt":"2024-05-01T01:00:00Z","completedAt":"2024-05-01T01:10:00Z",
                                      "result":{"code":"ok"},"policy":{"name":"Daily","type":"backup"},
                                      "resource":{"name":"vm-01"},"progress":{"bytesSaved":100,"bytesProcessed":7}})"})});
  p.Plans(Page({R"({"policy":[{"name":"Daily"}],"context":{"items":["r1"]}})"}));
  p.Resource("r1", "vm-01");
  p.Start();
  testsupport::PassRunner pass({.tool = "Acronis Cyber Protect Cloud", .version = "1",
                                .settings = {{"api_url", p.url()}, {"client_id", "cid"}, {"secret_key", "sk"}},
                                .lastCollectDate = "2024-05-01T00:00:00Z"});
  auto r = pass.Run();
  // The process output is printed on failure, as the importer's own messages are not otherwise
  // visible here.
  EXPECT_TRUE(r.Succeeded()) << r.process.out;
  auto file = r.File();
  ASSERT_TRUE(file);
  // Both task lists answer with the same task here: one job session and one restore.
  ASSERT_EQ(file->jobSessions.size(), 1u);
  EXPECT_EQ(file->jobSessions[0].session_id, "11");
  EXPECT_EQ(file->jobSessions[0].assets, R"([{"name":"vm-01"}])");
  ASSERT_EQ(file->policies.size(), 1u);
  EXPECT_EQ(file->policies[0].asset_name, "vm-01");
  ASSERT_EQ(file->restoreEvidences.size(), 1u);
  // The same task saved 100 bytes and processed 7, so the restore must show 7.
  EXPECT_EQ(file->restoreEvidences[0].size, "7");
}

}  // namespace
}  // namespace acronisV1
