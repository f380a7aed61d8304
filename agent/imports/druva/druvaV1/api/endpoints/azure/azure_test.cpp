/*
 * Runs the Azure client against a fake Druva server and checks both the records it returns and the
 * requests it sent. Each server test first registers the token and the replies, then calls the
 * client through its interface and finally inspects the recorded requests. Small builders supply
 * the JSON for jobs and log messages. The last test needs no server and feeds messages straight to
 * the two size-log functions.
 */
#include "imports/druva/druvaV1/api/endpoints/azure/azure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/druva/druvaV1/api/handlers/handlers.h"
#include "imports/druva/druvaV1/harness_test.h"

namespace druvaV1::api::endpoints::azure {
namespace {

namespace sd = testsupport::druva;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns one job object as text; callers add the brackets and commas that make it a list.
// Backupset 50 and policy 60 are the same for every job, and the asset name follows the id, so job
// 2 has "vm-2".
std::string AzJob(int64_t id, int64_t created, int64_t ended, const std::string& state = "Successful",
                  int64_t errorCode = 0, const std::string& msg = "") {
  return nlohmann::json{{"jobID", id},
                        {"createdTS", created},
                        {"endedTS", ended},
                        {"workloadName", "azurevm"},
                        {"resourceName", "vm-" + std::to_string(id)},
                        {"requestParams", {{"backupsetInfo", {{"id", 50}, {"name", "bs"}, {"policyID", 60}}}}},
                        {"stateLabel", state},
                        {"errorCode", errorCode},
                        {"errorMsg", msg}}
      .dump();
}
// One progress-log entry as text. Its time is a constant because the client does not use it for
// the size.
std::string Stat(const std::string& message) { return nlohmann::json{{"message", message}, {"createdTs", 1}}.dump(); }

class AzureTest : public druvaV1::testkit::DruvaTest {
 protected:
  // Goes through the factory, so the tests see just the interface that other callers get.
  std::shared_ptr<EndpointApiInterface> Workload() { return GetEndpointApiClient(Client()); }
};

// Covers the whole listing path: paging, size lookup, date conversion and headers.
TEST_F(AzureTest, JobsOfTheWindowWithTheirSizesAndTheWorkloadHeaders) {
  // Etc zone names have an inverted sign, so this one is two hours ahead of UTC: 1714521600 is
  // midnight UTC on 2024-05-01 and must come out as 02:00+02:00.
  druvaV1::testkit::ScopedTZ tz("Etc/GMT-2");
  druva.Token();
  // The two jobs sit on separate pages, so both appear only if the token is followed. Job 2 was
  // created at 0, outside the requested window, and is still expected, because the client leaves
  // the filtering to the server.
  druva.AzureList("backup", {"[" + AzJob(1, 1714521600, 1714525200, "Failed", 7, "disk gone") + "]",
                             "[" + AzJob(2, 0, 0, "Running") + "]"});
  druva.AzureList("restore", {"[" + AzJob(3, 1714521600, 0, "Running") + "]"});
  // The size is on the third of four pages, and that page has two size messages. The first must
  // win, giving 1073741824 and not 5, and the fourth page must stay unrequested.
  druva.AzureSizeLog(1, {"[" + Stat("started") + "]", "[" + Stat("other") + "]",
                         "[" + Stat("Estimation for Backup completed. Total Size: 1.073.741.824") + "," +
                             Stat("Estimation for Backup completed. Total Size: 5") + "]",
                         "[]"});
  // The failing log of job 2 must cost only its size, which is expected as 0 below.
  druva.server().Route("GET", sd::AzureLog(2), {.status = 500, .body = "no log"});
  druva.AzureSizeLog(3, {"[" + Stat("Estimation for Restore completed Total Size: 524.288 ") + "]"});
  auto w = Workload();

  auto jobs = w->GetJobSessions("1714521600", "1714543200");
  ASSERT_TRUE(jobs) << jobs.error().text();
  // A timestamp of 0 turns into an empty date, as for both times of the running job 2.
  EXPECT_THAT(*jobs, ElementsAre(JobSession{.Endpoint = "azurevm", .JobId = 1, .PolicyId = 60, .BackupsetId = 50,
                                            .StartTime = "2024-05-01T02:00:00+02:00",
                                            .EndTime = "2024-05-01T03:00:00+02:00", .Size = 1073741824,
                                            .Status = "Failed", .Asset = "vm-1", .ErrorCode = "7",
                                            .ErrorMessage = "disk gone"},
                                 JobSession{.Endpoint = "azurevm", .JobId = 2, .PolicyId = 60, .BackupsetId = 50,
                                            .StartTime = "", .EndTime = "", .Size = 0, .Status = "Running",
                                            .Asset = "vm-2", .ErrorCode = "0", .ErrorMessage = ""}));
  // The walk stops at the page holding the size message.
  EXPECT_EQ(druva.Requests(sd::AzureLog(1)).size(), 3u);

  auto restores = w->GetRestores("1714521600", "1714543200");
  ASSERT_TRUE(restores) << restores.error().text();
  EXPECT_THAT(*restores, ElementsAre(Restore{.Endpoint = "azurevm", .RestoreId = 3,
                                             .StartTime = "2024-05-01T02:00:00+02:00", .EndTime = "", .Size = 524288,
                                             .Status = "Running"}));

  // Three list requests are expected: two backup pages, then the single restore page at index 2.
  auto lists = druva.Requests(sd::AzureJobs);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].query, sd::Q({{"jobTypes", "backup"}, {"maxCreatedTS", "1714543200"}, {"minCreatedTS", "1714521600"}}));
  EXPECT_EQ(lists[2].params.find("jobTypes")->second, "restore");
  for (const auto& r : druva.Requests()) {
    // The token request comes before there is a bearer token to send, so it is left out of the
    // header checks.
    if (r.path == "/token") continue;
    EXPECT_EQ(r.Header("Workloadname"), "azurevm") << r.target;
    EXPECT_EQ(r.Header("Authentities"), "pType=org;pID=7") << r.target;
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1") << r.target;
  }
}

// Each id is routed to its own reply: one match, no match, two matches, a body of the wrong type
// and an HTTP error.
TEST_F(AzureTest, AJobIsFoundByIdOnlyWhenExactlyOneComesBack) {
  druva.Token();
  druva.AzureJob(5, "[" + AzJob(5, 1714521600, 1714525200) + "]");
  druva.AzureJob(6, "[]");
  druva.AzureJob(7, "[" + AzJob(7, 1, 2) + "," + AzJob(7, 1, 2) + "]");
  druva.server().Route("GET", sd::AzureJobs, {.body = R"({"jobs":"x"})"}, sd::Q({{"jobIDs", "8"}}));
  druva.server().Route("GET", sd::AzureJobs, {.status = 403, .body = "no"}, sd::Q({{"jobIDs", "9"}}));
  auto w = Workload();

  // The other two parameters hold junk to show that the lookup goes by the id alone. No progress
  // log is set up for job 5 in this test, and the job must be found regardless.
  auto job = w->FindJobSession({5, "ignored", "ignored"});
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->EndTime, "2024-05-01T01:00:00Z");
  auto restore = w->FindRestore({5, "", ""});
  ASSERT_TRUE(restore) << restore.error().text();
  EXPECT_EQ(restore->RestoreId, 5);

  // A duplicate counts as not found, just like an empty list. The decoding and HTTP failures must
  // keep their own error text.
  struct Case {
    int64_t id;
    std::string want;
  } cases[] = {{6, "job not found"}, {7, "job not found"}, {8, "array"}, {9, "403 Forbidden"}};
  for (const auto& c : cases) {
    auto r = w->FindJobSession({c.id, "", ""});
    ASSERT_FALSE(r) << c.id;
    EXPECT_THAT(r.error().text(), HasSubstr(c.want)) << c.id;
    auto rr = w->FindRestore({c.id, "", ""});
    ASSERT_FALSE(rr) << c.id;
    EXPECT_THAT(rr.error().text(), HasSubstr(c.want)) << c.id;
  }
  // The single parameter is jobIDs: a lookup by id sends no job type and no time window.
  for (const auto& r : druva.Requests(sd::AzureJobs)) EXPECT_EQ(r.params.size(), 1u) << r.target;
}

// Policy 10 occurs on two pages under different names and matches vm-a and vm-c, which gives 2 x 2
// = 4 rows. vm-b, whose policy 99 is not listed, and policy 11, which has no backupset, must both
// vanish.
TEST_F(AzureTest, PoliciesPairEachPolicyWithItsBackupsets) {
  druva.Token();
  druva.Pages(sd::AzureBackupsets, "backupsetList",
              {R"([{"id":1,"name":"vm-a","policyId":10},{"id":2,"name":"vm-b","policyId":99}])",
               R"([{"id":3,"name":"vm-c","policyId":10}])"});
  druva.Pages(sd::AzurePolicies, "policyList",
              {R"([{"policyId":10,"name":"Daily","policyType":"whatever","retention":{"daily":7,"weekly":4,"monthly":12,"yearly":1}},
                   {"policyId":11,"name":"Lonely"}])",
               R"([{"policyId":10,"name":"Twin"}])"},
              sd::Q({{"includeRetention", "true"}}));
  auto w = Workload();
  auto p = w->GetPolicies();
  ASSERT_TRUE(p) << p.error().text();
  // Flattening the rows to strings checks the pairing and its order at once. The reply's type
  // "whatever" must show up as "Azure", and Twin decodes although it has neither type nor
  // retention.
  std::vector<std::string> got;
  for (const auto& x : *p) got.push_back(x.PolicyType + "|" + x.PolicyName + "|" + x.BackupsetName + "|" + x.AssetName);
  EXPECT_THAT(got, ElementsAre("Azure|Daily|vm-a|vm-a", "Azure|Daily|vm-c|vm-c", "Azure|Twin|vm-a|vm-a",
                               "Azure|Twin|vm-c|vm-c"));
  EXPECT_EQ((*p)[0].Retention, (Retention{7, 4, 12, 1}));
  EXPECT_EQ((*p)[0].PolicyFullName, "");
  auto bs = druva.Requests(sd::AzureBackupsets);
  // The second request proves that vm-c came from a followed page token.
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[0].query, "");
  EXPECT_EQ(bs[1].query, "pageToken=page-2");
}

// The two functions are checked independently, so a message may fail one and still satisfy the
// other: the lower-case "estimation" is no size log, yet its number parses to 10. The last two
// rows frame the upper limit: twenty nines overflow to 0, while the largest 64-bit value is kept.
TEST(AzureSizeLog, SizeMessagesAndTheirNumbers) {
  struct Case {
    std::string message;
    bool sizeLog;
    uint64_t size;
  } cases[] = {
      {"Estimation for Backup completed. Total Size: 524.288", true, 524288},
      {"Estimation for Restore completed; Total Size:   1.073.741.824  ", true, 1073741824},
      {"Estimation for Backup completed. Total Size: 12 GB", true, 0},
      {"Estimation for Backup completed. Total Size:    ", true, 0},
      {"Estimation for Backup completed", true, 0},
      {"Estimation for Backup completed Total Size: 10 Total Size: 20", true, 10},
      {"estimation for backup completed Total Size: 10", false, 10},
      {"Total Size: -5", false, 0},
      {"Total Size: 99999999999999999999", false, 0},
      {"Total Size: 18.446.744.073.709.551.615", false, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSizeLog(c.message), c.sizeLog) << c.message;
    EXPECT_EQ(parseLogSize(c.message), c.size) << c.message;
  }
}

}  // namespace
}  // namespace druvaV1::api::endpoints::azure
