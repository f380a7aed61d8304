/*
 * Checks the registry against a mock Druva server: which keys it holds, in what form the window
 * reaches the workloads, how one failure ends a fan-out, and where lookups by key go. Tests start
 * from empty replies for everything and then mount the few they need, so whatever comes back can
 * be traced to one workload. The handler is built after the replies are mounted.
 */
#include "imports/druva/druvaV1/api/handlers/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/druva/druvaV1/harness_test.h"

namespace druvaV1::api::handlers {
namespace {

namespace sd = testsupport::druva;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr const char* From = "2024-05-01T00:00:00Z";
constexpr const char* To = "2024-05-01T06:00:00Z";

class HandlerTest : public druvaV1::testkit::DruvaTest {};

TEST_F(HandlerTest, EightWorkloadsAndTheWindowInTheFormEachExpects) {
  druva.MountEmpty();
  druva.Report("vmware", "jobs/backups", {R"([{"jobID":1}])"}, sd::WindowQuery(From, To));
  druva.AzureList("backup", {R"([{"jobID":2}])"});
  druva.server().Route("GET", sd::AzureLog(2), {.body = "{}"});
  auto h = GetApiHandler(Client());
  std::vector<std::string> keys;
  for (const auto& [k, w] : h->endpoints) keys.push_back(k);
  // These are the workloads' own key texts, not their folder names: the list has "ahv" and
  // "oraclesbt", but no "nutanix" or "oracledtc".
  EXPECT_THAT(keys, UnorderedElementsAre("azurevm", "fileserver", "hyperv", "nas", "ahv", "oraclesbt", "sqlserver",
                                         "vmware"));

  auto jobs = h->GetJobSessions(From, To);
  ASSERT_TRUE(jobs) << jobs.error().text();
  std::vector<std::string> got;
  for (const auto& j : *jobs) got.push_back(j.Endpoint + ":" + std::to_string(j.JobId));
  EXPECT_THAT(got, UnorderedElementsAre("vmware:1", "azurevm:2"));

  auto az = druva.Requests(sd::AzureJobs);
  ASSERT_EQ(az.size(), 1u);
  // This is From in Unix seconds; To lies six hours later, and 1714521600 + 21600 = 1714543200.
  EXPECT_EQ(az[0].params.find("minCreatedTS")->second, "1714521600");
  EXPECT_EQ(az[0].params.find("maxCreatedTS")->second, "1714543200");
  for (const auto& key : sd::ReportKeys()) {
    auto r = druva.Requests(sd::ReportPath(key, "jobs/backups"));
    ASSERT_EQ(r.size(), 1u) << key;
    // The report workloads must see the very texts passed in, not the numbers made for "azurevm".
    EXPECT_EQ(r[0].params.find("fromTime")->second, From) << key;
    EXPECT_EQ(r[0].params.find("endTime")->second, To) << key;
  }
  auto restores = h->GetRestores(From, To);
  ASSERT_TRUE(restores) << restores.error().text();
  EXPECT_TRUE(restores->empty());

  // The handler parses dates in boundsFor, for "azurevm" alone, and passes the parse error on with
  // the text it could not read.
  auto bad = h->GetJobSessions("yesterday", To);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("yesterday"));
}

// Each query gets a different failing workload while the others answer with empty lists, so the
// error must come through although nothing else went wrong.
TEST_F(HandlerTest, OneFailingWorkloadFailsEachFanOut) {
  druva.MountEmpty();
  druva.server().Route("GET", sd::ReportPath("oraclesbt", "jobs/backups"), {.status = 500, .body = "jobs down"});
  druva.server().Route("GET", sd::ReportPath("ahv", "jobs/restores"), {.status = 502, .body = "restores down"});
  druva.server().Route("GET", sd::AzurePolicies, {.status = 500, .body = "policies down"});
  auto h = GetApiHandler(Client());
  auto jobs = h->GetJobSessions(From, To);
  ASSERT_FALSE(jobs);
  EXPECT_THAT(jobs.error().text(), HasSubstr("jobs down"));
  auto restores = h->GetRestores(From, To);
  ASSERT_FALSE(restores);
  EXPECT_THAT(restores.error().text(), HasSubstr("restores down"));
  auto policies = h->GetPolicies();
  ASSERT_FALSE(policies);
  EXPECT_THAT(policies.error().text(), HasSubstr("policies down"));
}

TEST_F(HandlerTest, PoliciesOfAllWorkloadsGetTheirFullNamesAndReChecksGoToTheNamedWorkload) {
  druva.MountEmpty();
  // Backupset 1 points at policy 3, so the two replies join into one policy record. Neither
  // carries a policy type, yet the full name below starts with "HyperV".
  druva.Report("hyperv", "backupsets", {R"([{"backupsetID":1,"name":"bs","backupPolicyID":3}])"});
  druva.Report("hyperv", "policies", {R"([{"policyId":3,"policyName":"P"}])"});
  druva.Report("fileserver", "jobs/backups", {R"([{"jobID":4,"executionDetails":{"endTime":"2024-05-01T01:00:00Z"}}])"},
               sd::WindowQuery(From, To));
  auto h = GetApiHandler(Client());
  auto p = h->GetPolicies();
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].PolicyFullName, "HyperV|P|bs");

  auto found = h->FindJobSession("fileserver", {4, From, To});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->EndTime, "2024-05-01T01:00:00Z");
  // Job 4 exists under "fileserver" only. Asking "hyperv" for the same id must fail, which shows
  // that a lookup does not spread to other workloads.
  auto missing = h->FindJobSession("hyperv", {4, From, To});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job id 4 not found");
  EXPECT_EQ(h->Find("tape"), nullptr);
}

}  // namespace
}  // namespace druvaV1::api::handlers
