// Whole runs of the executor against the stand-in, with a recorder in place of the send callback.
#include "imports/netBackup/netBackupV104/execute.h"

#include "imports/netBackup/netBackupV104/harness_test.h"
#include "imports/netBackup/netBackupV104/jobs.h"

namespace netBackupV104 {
namespace {

using namespace testkit;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A test mounts the scenario, replaces single routes where it needs another reply, runs the
// executor and then looks at what was sent and what is left in the store. Replacement routes go on
// after MountScenario, since they have to override its own.
class Run : public NetBackupTest {
 protected:
  // Plans, policies, a backup family with a grandchild, a *NULL* family, a parent whose detail fails, a failed
  // parent with logs, two orphans, and a restore family with an orphan.
  void MountScenario() {
    nb::MountBasics(product);
    // The workload type of each plan, in lower case, names the asset listing that is read for it:
    // VMWARE leads to two assets, MSSQL to an empty list.
    product.Route("GET", "/servicecatalog/slos",
                  {.body = nb::ListPage({R"({"id":"slo-1","attributes":{"workloadType":"VMWARE","policyDefinition":{"policy":{"policyName":"Plan-A"}}}})",
                                         R"({"id":"slo-2","attributes":{"workloadType":"MSSQL","policyDefinition":{"policy":{"policyName":"Plan-B"}}}})"})});
    product.Route("GET", "/asset-service/workloads/vmware/assets",
                  {.body = nb::ListPage({R"({"id":"a1","attributes":{"commonAssetAttributes":{"displayName":"vm-1"}}})",
                                         R"({"id":"a2","attributes":{"commonAssetAttributes":{"displayName":"vm-2"}}})"})});
    product.Route("GET", "/asset-service/workloads/mssql/assets", {.body = nb::ListPage({})});
    // The id "pol/2" contains a slash, which must be sent as %2F to stay one path segment. Its
    // route below is written with the plain slash.
    product.Route("GET", "/config/policies", {.body = nb::ListPage({R"({"id":"pol-1"})", R"({"id":"pol/2"})"})});
    product.Route("GET", "/config/policies/pol-1",
                  {.body = R"({"data":{"attributes":{"policy":{"policyName":"Daily","clients":[{"hostName":"h1"},{"hostName":"h2"},{"hostName":"h3"}]}}}})"});
    product.Route("GET", "/config/policies/pol/2", {.body = R"({"data":{"attributes":{"policy":{"policyName":"Empty","clients":[]}}}})"});

    // The leading numbers are job id, parent id and kilobytes. Jobs 2 and 3 hang below 1, job 3
    // through 2. Job 6 names itself as parent and counts as a parent job. Parent 7 of jobs 8 and 9
    // is not in the list, which makes them orphans.
    product.Route("GET", "/admin/jobs",
                  {.body = nb::JobsPage({{1, 0, 10}, {2, 1, 20}, {3, 2, 30}, {4, 0, 5, "*NULL*"}, {41, 4, 5, "*NULL*"},
                                         {5, 0, 1}, {6, 6, 2}, {8, 7, 3}, {9, 7, 4}})},
                  nb::BackupJobsQuery());
    product.Route("GET", "/admin/jobs/1", {.body = nb::Detail({.jobId = 1})});
    // A rejected detail of a backup parent only drops that family; the run goes on.
    product.Route("GET", "/admin/jobs/5", {.status = 404, .body = R"({"errorCode":1,"errorMessage":"gone"})"});
    product.Route("GET", "/admin/jobs/6", {.body = nb::Detail({.jobId = 6, .status = 58, .schedule = "CUMULATIVE_INCREMENTAL", .retention = 9})});
    product.Route("GET", "/admin/jobs/6/try-logs",
                  {.body = nb::TryLogs({{{"Error", "cannot connect", "2024-05-01T11:05:00.000Z"}, {"Info", "begin", "2024-05-01T11:00:00.000Z"}}})});
    // The logs of orphan 8 cannot be read. It is parked all the same, with null logs.
    product.Route("GET", "/admin/jobs/8/try-logs", {.status = 500, .body = R"({"errorCode":2,"errorMessage":"busy"})"});
    product.Route("GET", "/admin/jobs/9/try-logs",
                  {.body = nb::TryLogs({{{"Warning", "slow", "2024-05-01T11:06:00.000Z"}}})});

    // The same path as the backup listing, told apart by its query. Jobs 51 and 52 belong to 50,
    // while 60 waits for a parent 59 that is not listed.
    product.Route("GET", "/admin/jobs", {.body = nb::JobsPage({{50, 0, 100}, {51, 50, 50}, {52, 50, 50}, {60, 59, 7}})},
                  nb::RestoreJobsQuery());
    product.Route("GET", "/admin/jobs/50", {.body = nb::Detail({.jobId = 50, .type = "RESTORE"})});
  }

  utils::Status Execute(testsupport::SendRecorder& send) {
    repositories::ToolSetting tool;
    // The same connection id that Stored reads and that the tests park rows under; with another
    // one the rows would not meet.
    tool.ConnectionId = "conn";
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = {{"api_url", product.url()}, {"username", "admin"}, {"password", "pw"}};
    NetBackup nbu;
    return nbu.Execute(tool, params, nb::WindowStart, "2024-05-02T10:00:00Z", utils::Zone::UTC(), send.Callback());
  }

  // Gives the parked rows as JSON text and leaves out the store's row ids, so tests can compare
  // content alone.
  std::vector<std::string> Stored(repositories::RunningJobType t) {
    auto h = repositories::GetRunningJobs<jobSessionListData>("conn", t);
    std::vector<std::string> out;
    auto rows = h->Get();
    for (auto& [id, j] : *rows) out.push_back(j.ToString());
    return out;
  }
};

TEST_F(Run, RecordsPoliciesRestoresAndParkedChildren) {
  MountScenario();
  product.Start();
  testsupport::SendRecorder send;
  auto st = Execute(send);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(send.calls, 1);

  // Classic policies first though the plans are read first; each list in the order its tasks finished.
  ASSERT_EQ(send.policies.size(), 7u);
  // Seven records: three clients of Daily and one for Empty make the four classic ones, then two
  // for Plan-A and one for Plan-B.
  std::vector<utils::Policy> policies(send.policies.begin(), send.policies.begin() + 4);
  std::vector<utils::Policy> plans(send.policies.begin() + 4, send.policies.end());
  std::vector<utils::Policy> daily;
  for (const auto& p : policies)
    if (p.PolicyName == "Daily") daily.push_back(p);
  // Policies may finish in any order, but the clients of one policy keep the order of its reply.
  EXPECT_THAT(daily, ElementsAre(utils::Policy{"Daily", "h1"}, utils::Policy{"Daily", "h2"}, utils::Policy{"Daily", "h3"}));
  // A policy without clients still yields one record, with an empty client name, as does a plan
  // without assets.
  EXPECT_THAT(policies, ::testing::Contains(utils::Policy{"Empty", ""}));
  EXPECT_THAT(plans, UnorderedElementsAre(utils::Policy{"Plan-A", "vm-1"}, utils::Policy{"Plan-A", "vm-2"},
                                          utils::Policy{"Plan-B", ""}));

  ASSERT_EQ(send.sessions.size(), 2u);
  // Looked up by id because the order of the sessions depends on which task finished first.
  std::map<std::string, utils::JobSession> byId;
  for (const auto& s : send.sessions) byId[s.SessionId] = s;
  // The whole family is added up, grandchild included: 10 + 20 + 30 = 60 kilobytes, sent as bytes.
  EXPECT_EQ(byId.at("1").Size, std::to_string(60 * 1024));
  EXPECT_EQ(byId.at("1").Logs, "");
  // The retention adds 1209600 seconds, which is 14 days, to the job's time.
  EXPECT_EQ(byId.at("1").ExpirationAt, 1714561200 + 1209600);
  EXPECT_EQ(byId.at("6").Status, "58");
  EXPECT_EQ(byId.at("6").Level, "incremental");
  EXPECT_EQ(byId.at("6").ExpirationAt, 1714561200);  // retention level 9 is not listed
  // Only the Error entry is sent; the Info entry of the same log is left out. Its time 11:05:00
  // UTC becomes Unix seconds as text.
  EXPECT_EQ(byId.at("6").Logs, R"([{"date":"1714561500","error_code":"Error","message":"cannot connect"}])");

  ASSERT_EQ(send.restores.size(), 1u);
  EXPECT_EQ(send.restores[0].SessionId, "50");
  // Parent and children together: 100 + 50 + 50 kilobytes.
  EXPECT_EQ(send.restores[0].Size, std::to_string(200 * 1024));

  EXPECT_EQ(product.Count("GET", "/admin/jobs/4"), 0u);  // *NULL*: no request
  EXPECT_EQ(product.Count("GET", "/admin/jobs/6/try-logs"), 1u);
  EXPECT_EQ(product.Count("GET", "/admin/jobs/1/try-logs"), 0u);  // status 0: no logs asked for
  bool escaped = false;
  for (const auto& r : product.Requests()) escaped |= r.target.starts_with("/config/policies/pol%2F2?");
  EXPECT_TRUE(escaped);

  // Orphans are stored with the logs fetched in this run, so job 9 keeps its Warning entry. The
  // *NULL* family is neither sent nor parked.
  EXPECT_THAT(Stored(repositories::RunningJobType::Backup),
              UnorderedElementsAre(
                  R"({"id":"8","attributes":{"jobId":8,"policyName":"P-daily","parentJobId":7,"kilobytesTransferred":3,"state":"DONE","logs":null}})",
                  R"({"id":"9","attributes":{"jobId":9,"policyName":"P-daily","parentJobId":7,"kilobytesTransferred":4,"state":"DONE","logs":{"data":[{"id":"1","attributes":{"tryLogEntries":[{"message":"slow","severity":"Warning","timestamp":"2024-05-01T11:06:00.000Z"}]}}]}}})"));
  EXPECT_EQ(Stored(repositories::RunningJobType::Restore).size(), 1u);
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
}

TEST_F(Run, PlansAreReadFirstAndTheirAssetsFollowThePolicies) {
  MountScenario();
  // With no classic policies, every record sent must come from a plan.
  product.Route("GET", "/config/policies", {.body = nb::ListPage({})});
  product.Start();
  testsupport::SendRecorder send;
  ASSERT_TRUE(Execute(send));
  EXPECT_THAT(send.policies, UnorderedElementsAre(utils::Policy{"Plan-A", "vm-1"}, utils::Policy{"Plan-A", "vm-2"},
                                                  utils::Policy{"Plan-B", ""}));
  std::vector<std::string> order;
  for (const auto& r : product.Requests())
    if (r.method == "GET" && (r.path == "/servicecatalog/slos" || r.path == "/config/policies")) order.push_back(r.path);
  EXPECT_THAT(order, ElementsAre("/servicecatalog/slos", "/config/policies"));
  for (const auto& r : product.Requests()) {
    if (r.path == "/config/policies") {
      auto f = r.params.find("filter");
      // Asserted before the iterator is used, since dereferencing end() would be undefined.
      ASSERT_NE(f, r.params.end());
      EXPECT_EQ(f->second, "(autoManagedType eq 0) and (policyType ne 'Deployment')");
    }
    if (r.path == "/servicecatalog/slos") {
      EXPECT_EQ(r.params.count("filter"), 0u);
    }
  }
  for (const auto& r : product.Requests())
    if (r.path == "/asset-service/workloads/vmware/assets") {
      auto f = r.params.find("filter");
      ASSERT_NE(f, r.params.end());
      // The filter carries the plan's id, so only assets protected by that plan are listed under
      // its name.
      EXPECT_EQ(f->second, "commonAssetAttributes/activeProtection/protectionDetailsList/any(s:s/sloId eq 'slo-1')");
    }
}

TEST_F(Run, ARejectedRestoreDetailFailsTheRunAndNothingIsParked) {
  MountScenario();
  // Unlike the rejected detail of backup parent 5, this one ends the run.
  product.Route("GET", "/admin/jobs/50", {.status = 404, .body = R"({"errorCode":7,"errorMessage":"no such job"})"});
  product.Start();
  testsupport::SendRecorder send;
  auto st = Execute(send);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isLocation());
  EXPECT_THAT(st.error().text(), HasSubstr("error message: no such job and error code: 7"));
  EXPECT_EQ(send.calls, 0);
  // Orphans 8 and 9 had already been found when the restores failed. They are not in the store
  // because parking waits until all three reads have succeeded.
  EXPECT_THAT(Stored(repositories::RunningJobType::Backup), IsEmpty());
}

TEST_F(Run, LoginFailureEndsTheRunBeforeAnyRead) {
  MountScenario();
  product.Route("POST", "/login", {.status = 401, .body = R"({"errorCode":8000,"errorMessage":"denied"})"});
  product.Start();
  testsupport::SendRecorder send;
  auto st = Execute(send);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "error message: denied and error code: 8000");
  // The single request is the login itself: no read followed, and the login was not tried again.
  EXPECT_EQ(product.Requests().size(), 1u);
}

TEST_F(Run, AFailedSendParksButDeletesNothingAndAGoodOneDeletesTheMergedRows) {
  MountScenario();
  product.Start();
  // A child of parent 1 parked by an earlier run.
  jobSessionListData kept;
  kept.Id = "70";
  // Filled by position: job id, policy name, parent id, kilobytes, state, logs.
  kept.Attributes = {70, "P-daily", 1, 1000, "DONE", std::nullopt};
  ASSERT_TRUE(repositories::AddRunningJob("conn", repositories::RunningJobType::Backup, kept));

  testsupport::SendRecorder failing;
  failing.reply = utils::Failf("upload refused");
  auto st = Execute(failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(failing.calls, 1);
  // The failed run had merged row 70 into family 1, but deletion comes after the send, so the row
  // is still there.
  EXPECT_EQ(Stored(repositories::RunningJobType::Backup).size(), 3u);  // 70 kept, 8 and 9 parked

  testsupport::SendRecorder send;
  ASSERT_TRUE(Execute(send));
  std::map<std::string, utils::JobSession> byId;
  for (const auto& s : send.sessions) byId[s.SessionId] = s;
  // Row 70 counts again in the second run because it was kept: 60 + 1000 = 1060 kilobytes.
  EXPECT_EQ(byId.at("1").Size, std::to_string(1060 * 1024));
  // The second run finds orphans 8 and 9 again, yet they remain two rows, so parking the same job
  // twice does not double it.
  EXPECT_EQ(Stored(repositories::RunningJobType::Backup).size(), 2u);  // 70 merged and deleted
}

// A stored child counts as consumed once it is merged, whether or not its family ends in a record.
// Job 71 therefore leaves the store after the good send, although no session 5 was sent.
TEST_F(Run, TheMergedChildOfAParentWhoseDetailFailsIsStillDeleted) {
  MountScenario();
  product.Start();
  jobSessionListData kept;
  kept.Id = "71";
  kept.Attributes = {71, "P-daily", 5, 1, "DONE", std::nullopt};  // parent 5's detail is rejected
  ASSERT_TRUE(repositories::AddRunningJob("conn", repositories::RunningJobType::Backup, kept));
  testsupport::SendRecorder send;
  ASSERT_TRUE(Execute(send));
  for (const auto& s : send.sessions) EXPECT_NE(s.SessionId, "5");
  for (const auto& text : Stored(repositories::RunningJobType::Backup)) EXPECT_THAT(text, ::testing::Not(HasSubstr("\"jobId\":71")));
}

TEST_F(Run, AJobTimeWithoutMillisecondsFailsTheRun) {
  MountScenario();
  // The time is valid RFC 3339 but has no fraction. It fails the whole run, where a rejected
  // detail would only skip the family, and the error quotes the text that was refused.
  product.Route("GET", "/admin/jobs/1", {.body = nb::Detail({.jobId = 1, .start = "2024-05-01T11:00:00Z"})});
  product.Start();
  testsupport::SendRecorder send;
  auto st = Execute(send);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("\"2024-05-01T11:00:00Z\""));
  EXPECT_EQ(send.calls, 0);
  EXPECT_THAT(Stored(repositories::RunningJobType::Backup), IsEmpty());
}

// Thirty parents without children need thirty detail requests, three times the worker limit.
TEST_F(Run, ManyParentsAtMostTenRequestsAtOnce) {
  nb::MountBasics(product);
  std::vector<nb::Job> jobs;
  for (uint64_t id = 100; id < 130; ++id) {
    jobs.push_back({id, 0, 1});
    // The 15 ms delay makes the requests overlap, so that a missing limit would show as more than
    // ten at once.
    product.Route("GET", "/admin/jobs/" + std::to_string(id),
                  {.body = nb::Detail({.jobId = id}), .delay = std::chrono::milliseconds(15)});
  }
  product.Route("GET", "/admin/jobs", {.body = nb::JobsPage(jobs)}, nb::BackupJobsQuery());
  product.Start();
  testsupport::SendRecorder send;
  ASSERT_TRUE(Execute(send));
  EXPECT_EQ(send.sessions.size(), 30u);
  // An upper bound only, as how many really overlap depends on thread timing.
  EXPECT_LE(product.MaxInFlight(), 10);
}

}  // namespace
}  // namespace netBackupV104
