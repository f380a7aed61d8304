/*
 * Tests the Clumio client against a scripted HTTP product, and then whole import passes that use
 * it. The client tests script replies by path and query, call through GetClient, and compare both
 * the returned records and the requests that the product recorded. The pass test runs the importer
 * several times on one directory, so the rows stored by one run are the input of the next. Filter
 * texts are part of the scripted queries, so a change in their wording or key order shows up here.
 */
#include "imports/clumio/clumioV1/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/clumio/clumioV1/execute.h"
#include "imports/registry.h"
#include "repositories/repositories.h"
#include "support/imports/clumio/product.h"
#include "support/imports/kit.h"
#include "variables/variables.h"

namespace clumioV1 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testsupport::clumio;

// Client() builds a new client on the address of p at every call, and each test starts p before
// calling it.
class ClumioClient : public testsupport::ImporterTest {
 protected:
  std::shared_ptr<ClientInterface> Client() { return GetClient({p.url(), "tok-9", utils::Zone::UTC()}); }
  Product p;
  testsupport::FakeClock clock;
};

// Scripts one list per asset source, so the order of the joined rows shows the order in which the
// sources are read.
TEST_F(ClumioClient, PoliciesAssetsOfSixSourcesAndTheirJoin) {
  // The first operation of p1 has two SLAs, of which only the first may count, and its second has
  // none. p2 gets no assets and must still appear in the join.
  p.List("/policies/definitions", "",
         Page({R"({"id":"p1","name":"Gold","operations":[{"type":"aws_ebs_volume_backup","slas":[{"retention_duration":{"unit":"days","value":30}},{"retention_duration":{"unit":"years","value":9}}]},{"type":"empty","slas":[]}]})",
               R"({"id":"p2","name":"Unused","operations":[]})"}));
  // e1 has an empty name, so its native id is expected instead. e2 has the type this source skips,
  // so "bucket-asset" must not turn up.
  p.List("/datasources/aws/entities", ProtectedIn,
         Page({R"({"id":"e1","policy_id":"p1","native_id":"i-0abc","name":"","entity_type":"aws_ec2_instance"})",
               R"({"id":"e2","policy_id":"p1","name":"bucket-asset","entity_type":"protection_group_s3_asset"})"}));
  p.List("/datasources/aws/ec2-mssql/databases", ProtectedEq,
         Page({R"({"id":"d1","protection_info":{"policy_id":"p1"},"name":"db","instance_name":"inst","host_endpoint":"sql.host"})"}));
  p.List("/datasources/protection-groups/s3-assets", ProtectedIn,
         Page({R"({"id":"s1","protection_info":{"policy_id":"p1"},"bucket_name":"logs-bucket"})"}));
  p.List("/datasources/microsoft365/mailboxes", ProtectedEq,
         Page({R"({"id":"m1","protection_info":{"policy_id":"p1"},"email":"a@x.example"})"}));
  // m2 belongs to p9, which is not among the policies, so the join must drop it.
  p.List("/datasources/microsoft365/drives", ProtectedEq,
         Page({R"({"id":"m2","protection_info":{"policy_id":"p9"},"email":"b@x.example"})"}));
  p.List("/datasources/microsoft365/sites", ProtectedEq,
         Page({R"({"id":"w1","protection_info":{"policy_id":"p1"},"display_name":"Team"})"}));
  p.Start();
  auto got = Client()->GetPolicies();
  ASSERT_TRUE(got) << got.error().text();
  auto& [policies, joined] = *got;
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(policies[0].Operations[0].RetentionValue, 30);
  EXPECT_EQ(policies[0].Operations[1].RetentionUnit, "");
  std::vector<std::string> pairs;
  for (const auto& a : joined) pairs.push_back(a.PolicyName + "|" + a.AssetName);
  // Five rows for Gold in source order, then a single one with an empty asset name for Unused.
  EXPECT_THAT(pairs, ElementsAre("Gold|i-0abc", "Gold|sql.host", "Gold|logs-bucket", "Gold|a@x.example",
                                 "Gold|Team (o365_site)", "Unused|"));
  // Looks at every recorded request, so the policy list and each asset source must have sent both
  // headers.
  for (const auto& r : p.server().Requests()) {
    EXPECT_EQ(r.Header("Accept"), "application/api.clumio.\\*=v1+json") << r.path;
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-9") << r.path;
  }
}

// Each case serves its href as the next link of the first page. The refused ones must stop the
// walk before a second request goes out.
TEST_F(ClumioClient, NextLinks) {
  struct Case {
    const char* name;
    std::string href;
    const char* wantError;  // "" when the walk goes on to the second page
  } cases[] = {
      {"relative href with its own query", "/tasks?start=2&limit=50", ""},
      {"another host after an @", "@evil.example/tasks", "is not a path"},
      {"a second slash", "//evil.example/tasks", "is not a path"},
      {"a dot", ".evil.example/tasks", "is not a path"},
  };
  p.Start();
  for (const auto& c : cases) {
    // The cases share one product, so old records are cleared to make the request count and the
    // index below belong to this case.
    p.server().ClearRecords();
    // "S" and "E" are not real times; they work because the client puts the bounds into the filter
    // without parsing them.
    p.server().Route("GET", "/tasks", {.body = Page({R"({"id":"t1"})"}, c.href)},
                     FirstQuery(TaskFilter({"backup", "snapshot"}, "S", "E")));
    // The null "end_timestamp" must read as no end time, which is checked below.
    p.Next("/tasks?start=2&limit=50", Page({R"({"id":"t2","end_timestamp":null})"}));
    auto got = Client()->GetBackupTasks("S", "E");
    // Looks at the first character: for "" that is the terminator, hence false, and the walk is
    // expected to succeed.
    if (*c.wantError) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_THAT(got.error().text(), HasSubstr(c.wantError)) << c.name;
      // One request means that only the first page was fetched and the link was never followed.
      EXPECT_EQ(p.server().Requests().size(), 1u) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << got.error().text();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_FALSE((*got)[1].EndTime);
    auto second = p.server().Requests()[1];
    EXPECT_EQ(second.target, "/tasks?start=2&limit=50") << "nothing added to the next page";
  }
  // A link that comes round again ends the walk.
  p.server().Route("GET", "/tasks", {.body = Page({R"({"id":"t1"})"}, "/tasks/loop")},
                   FirstQuery(TaskFilter({"restore", "snapshot_restore"}, "S", "E")));
  // The second page links to itself, so the walk would not end unless repeated links are noticed.
  p.Next("/tasks/loop", Page({R"({"id":"t9"})"}, "/tasks/loop"));
  auto loop = Client()->GetRestoreTasks("S", "E");
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error().text(), HasSubstr("came round again"));
}

TEST_F(ClumioClient, FiltersAndStatuses) {
  // Pins the whole text: no spaces, and "$lte" before "$gte".
  EXPECT_EQ(TaskFilter({"backup", "snapshot"}, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z"),
            R"({"category":{"$in":["backup","snapshot"]},"genre":{"$in":["operational"]},)"
            R"("created_timestamp":{"$lte":"2024-05-02T00:00:00Z","$gte":"2024-05-01T00:00:00Z"}})");
  EXPECT_EQ(ProtectionStatsFilter("a-1", "F", "T"),
            R"({"primary_entity.id":{"$in":["a-1"]},"activity_start_timestamp":{"$lt":"T","$gte":"F"}})");

  // The path is scripted with a plain slash although the client sends %2F; the raw target is
  // checked further down. The 201 shows that this status is accepted like 200.
  p.Get("/tasks/t/1", {.status = 201, .body = R"({"id":"t/1","end_timestamp":"2024-05-01T00:00:00Z"})"});
  // 204 is a success code in HTTP but brings no task, so it must fail just like 404 and 500.
  p.Get("/tasks/t204", {.status = 204});
  p.Get("/tasks/t404", {.status = 404, .body = "gone"});
  p.Get("/tasks/t500", {.status = 500, .body = "boom"});
  // Two items come back although the limit is 1: the expected size is 123 from the first, not the
  // sum 132. The client keeps its query in a std::map, so "filter" is sorted before "limit".
  p.server().Route("GET", "/stats/protection/activity",
                   {.body = Page({R"({"details":{"transferred":123}})", R"({"details":{"transferred":9}})"})},
                   http::EncodeQuery({{"filter", {ProtectionStatsFilter("a-1", "F", "T")}}, {"limit", {"1"}}}));
  p.Start();
  auto c = Client();
  auto t = c->FindTask("t/1");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t->EndTime, "2024-05-01T00:00:00Z");
  EXPECT_EQ(p.server().Requests()[0].target, "/tasks/t%2F1");  // one path segment
  for (const char* id : {"t204", "t404", "t500"}) {
    auto r = c->FindTask(id);
    ASSERT_FALSE(r) << id;
    EXPECT_THAT(r.error().text(), HasSubstr("request error: ")) << id;
    EXPECT_THAT(r.error().text(), HasSubstr("\n URL: " + p.url() + "/tasks/" + id)) << id;
  }
  EXPECT_EQ(c->GetTaskProtectionStatistics("a-1", "F", "T")->Size, 123u);
  // No statistics are scripted for a-2, and 0 is the size the client gives for a list without
  // items.
  EXPECT_EQ(c->GetTaskProtectionStatistics("a-2", "F", "T")->Size, 0u);
}

// Two passes on one import.db: the first records unfinished tasks, the second reports the ended ones once.
TEST(ClumioPass, UnfinishedTasksAreReportedOnceTheyEnd) {
  testsupport::TrustTestCA trust;
  Product p;
  p.List("/policies/definitions", "", Page({R"({"id":"p1","name":"Gold","operations":[]})"}));
  // The window's end is the run's clock: the two task lists are told apart by their order (backups first).
  p.server().Queue("GET", "/tasks",
                   {.body = Page({R"({"id":"b-run","type":"aws_ebs_volume_incremental_backup","status":"in_progress",
                                      "created_timestamp":"2024-05-01T01:00:00Z","primary_entity":{"id":"a-1"}})",
                                  R"({"id":"b-pg","type":"protection_group_backup","status":"in_progress",
                                      "created_timestamp":"2024-05-01T01:00:00Z"})",
                                  R"({"id":"b-still","type":"aws_ebs_volume_incremental_backup","status":"in_progress",
                                      "created_timestamp":"2024-05-01T01:00:00Z"})"})});
  p.server().Queue("GET", "/tasks",
                   {.body = Page({R"({"id":"r-run","type":"ebs_restore","status":"in_progress",
                                      "created_timestamp":"2024-05-01T01:00:00Z"})"})});
  // Answers for the later lookups by id: b-run and r-run have ended, b-still is in progress as
  // before.
  p.Get("/tasks/b-run", {.body = R"({"id":"b-run","type":"aws_ebs_volume_incremental_backup","status":"completed",
                                    "created_timestamp":"2024-05-01T01:00:00Z","end_timestamp":"2024-05-01T02:00:00Z"})"});
  p.Get("/tasks/b-still", {.body = R"({"id":"b-still","status":"in_progress","created_timestamp":"2024-05-01T01:00:00Z"})"});
  p.Get("/tasks/r-run", {.body = R"({"id":"r-run","status":"completed","created_timestamp":"2024-05-01T01:00:00Z",
                                    "end_timestamp":"2024-05-01T01:30:00Z"})"});
  p.Start();
  testsupport::PassRunner pass({.tool = "Clumio", .version = "1",
                                .settings = {{"api_url", p.url()}, {"token", "tok"}},
                                .lastCollectDate = "2024-05-01T00:00:00Z"});
  // Returns the task ids stored for a category. GPATH is a global, so it is pointed at the
  // directory of the pass for this one call and then put back.
  auto rows = [&](const std::string& category) {
    const std::string saved = variables::GPATH;
    variables::GPATH = pass.dir().path();
    auto r = repositories::GetClumioRunningTasks("connection-1", category);
    variables::GPATH = saved;
    std::vector<std::string> ids;
    for (const auto& x : *r) ids.push_back(x.TaskId);
    return ids;
  };

  auto first = pass.Run();
  ASSERT_TRUE(first.Succeeded()) << first.process.out;
  // b-pg is in progress too but leaves no row; what sets it apart from b-run and b-still is its
  // type.
  EXPECT_THAT(rows("BACKUP"), ElementsAre("b-run", "b-still"));
  EXPECT_THAT(rows("RESTORE"), ElementsAre("r-run"));
  // Unfinished tasks are stored for later and not reported yet.
  EXPECT_TRUE(first.File()->jobSessions.empty());

  // A later window without tasks: a failed upload keeps every row, a good one reports and deletes.
  pass.central().Script(testsupport::CentralCall::Inventory, 401, R"({"message":"no"})");
  // b-run and r-run have ended by now, but their rows must outlive a run whose upload is refused,
  // or they would never be reported.
  auto refused = pass.Run();
  EXPECT_FALSE(refused.Succeeded());
  EXPECT_THAT(rows("BACKUP"), ElementsAre("b-run", "b-still"));

  // This is the third run and the second to succeed. It can still report the ended tasks because
  // the refused run removed nothing.
  auto second = pass.Run();
  ASSERT_TRUE(second.Succeeded()) << second.process.out;
  auto file = second.File();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->jobSessions.size(), 1u);
  EXPECT_EQ(file->jobSessions[0].session_id, "b-run");
  ASSERT_EQ(file->restoreEvidences.size(), 1u);
  EXPECT_EQ(file->restoreEvidences[0].session_id, "r-run");
  // The reported rows are gone, so a further run cannot report them again, while b-still waits
  // until it ends.
  EXPECT_THAT(rows("BACKUP"), ElementsAre("b-still"));
  EXPECT_TRUE(rows("RESTORE").empty());
}

}  // namespace
}  // namespace clumioV1
