/*
 * Runs the report operations through a client against a mock server, and checks the retention
 * parser and path builders directly. Server cases first register the token and the reports, then
 * create the client and call the operations. The data gives competing keys different values, so a
 * result shows which key was read. Several cases also inspect the recorded requests, to prove
 * which pages were fetched and what was not asked for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/druva/druvaV1/api/endpoints/endpoints.h"
#include "imports/druva/druvaV1/api/endpoints/fileserver/fileserver.h"
#include "imports/druva/druvaV1/api/endpoints/hyperv/hyperv.h"
#include "imports/druva/druvaV1/api/endpoints/nas/nas.h"
#include "imports/druva/druvaV1/api/endpoints/nutanix/nutanix.h"
#include "imports/druva/druvaV1/api/endpoints/oracledtc/oracledtc.h"
#include "imports/druva/druvaV1/api/endpoints/sqlserver/sqlserver.h"
#include "imports/druva/druvaV1/api/endpoints/vmware/vmware.h"
#include "imports/druva/druvaV1/harness_test.h"

namespace druvaV1::api::endpoints {
namespace {

using testsupport::druva::ReportPath;
using testsupport::druva::WindowQuery;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The window is given to the calls and to WindowQuery as the same two texts.
constexpr const char* From = "2024-05-01T00:00:00Z";
constexpr const char* To = "2024-05-01T06:00:00Z";

// One item carrying every family's keys, each with its own value, so a family reading the wrong key shows.
const char* AllKeysJob = R"({"jobID": 11, "backupPolicyID": 9, "backupsetID": 5,
  "serverName": "srv", "vmName": "vm", "hostName": "host", "resourceName": "res",
  "executionDetails": {"scheduleTime": "2024-05-01T01:00:00Z", "startTime": "2024-05-01T01:05:00Z",
                       "endTime": "2024-05-01T02:00:00Z", "status": "Successful", "errorCode": "0",
                       "errorMessage": "none"},
  "dataTransfer": {"dataTransferCloudInBytes": 4096}})";
// The two start times lie five minutes apart, so a family using the wrong start key fails. The
// empty endTime belongs to a restore that is still running.
const char* AllKeysRestore = R"({"jobID": 21, "executionDetails": {"scheduleTime": "2024-05-01T03:00:00Z",
  "startTime": "2024-05-01T03:05:00Z", "endTime": "", "status": "Running", "restoredDataInBytes": 77}})";
// The policy name differs from "Gold" on purpose: a Policy must take its name from the policies
// report, not from here.
const char* AllKeysBackupset = R"({"backupsetID": 5, "backupsetName": "bs-named", "name": "bs-plain",
  "serverName": "srv", "hostName": "host", "resourceName": "res", "backupPolicyName": "not used",
  "backupPolicyID": 9})";
// "daily" and "allSnapshots" hold 3 and 5, so the first retention count reveals which key the
// family used.
const char* TextPolicy = R"({"policyId": 9, "policyName": "Gold", "policyType": "Given",
  "Retention": {"daily": "3 days", "allSnapshots": "5 snapshots", "weekly": "4 weeks", "monthly": "12 months",
                "yearly": "1 years"}})";
// The same counts as in TextPolicy, as JSON integers, so both forms must lead to equal records.
const char* IntegerPolicy = R"({"policyId": 9, "policyName": "Gold", "policyType": "Given",
  "Retention": {"daily": 3, "allSnapshots": 5, "weekly": 4, "monthly": 12, "yearly": 1}})";

// The values one family should pick out of the shared items. policyType is "Given" where the
// reported type is kept and the fixed text otherwise.
struct FamilyCase {
  const Family& family;
  std::string key, asset, start, restoreStart, backupsetName, backupsetAsset, policyType;
  int64_t first;  // first retention count
};

class ReportTest : public druvaV1::testkit::DruvaTest {};

// Feeds identical items to seven families and compares whole records, so a wrong entry in any
// family table shows up as a differing field.
TEST_F(ReportTest, EachFamilyReadsItsOwnKeysFromTheSameReports) {
  const FamilyCase cases[] = {
      {fileserver::Keys, "fileserver", "srv", "2024-05-01T01:00:00Z", "2024-05-01T03:00:00Z", "bs-named", "srv", "Given", 3},
      {hyperv::Keys, "hyperv", "vm", "2024-05-01T01:05:00Z", "2024-05-01T03:05:00Z", "bs-plain", "bs-plain", "HyperV", 5},
      {nas::Keys, "nas", "host", "2024-05-01T01:05:00Z", "2024-05-01T03:05:00Z", "bs-named", "host", "NAS", 5},
      {nutanix::Keys, "ahv", "vm", "2024-05-01T01:05:00Z", "2024-05-01T03:05:00Z", "bs-plain", "bs-plain", "Given", 5},
      {oracledtc::Keys, "oraclesbt", "srv", "2024-05-01T01:05:00Z", "2024-05-01T03:05:00Z", "bs-named", "srv", "OracleDTC", 3},
      {sqlserver::Keys, "sqlserver", "res", "2024-05-01T01:05:00Z", "2024-05-01T03:05:00Z", "bs-named", "res", "Given", 5},
      {vmware::Keys, "vmware", "vm", "2024-05-01T01:05:00Z", "2024-05-01T03:05:00Z", "bs-plain", "bs-plain", "Given", 5},
  };
  druva.Token();
  for (const auto& c : cases) {
    // Hyper-V is the one family here with integerRetention set; the text policy would fail its
    // page.
    const bool integers = c.key == "hyperv";
    druva.Report(c.key, "jobs/backups", {std::string("[") + AllKeysJob + "]"}, WindowQuery(From, To));
    druva.Report(c.key, "jobs/restores", {std::string("[") + AllKeysRestore + "]"}, WindowQuery(From, To));
    druva.Report(c.key, "backupsets", {std::string("[") + AllKeysBackupset + "]"});
    druva.Report(c.key, "policies", {std::string("[") + (integers ? IntegerPolicy : TextPolicy) + "]"});
  }
  auto client = Client();
  for (const auto& c : cases) {
    EXPECT_EQ(c.family.endpoint, c.key);
    auto jobs = GetJobSessions(c.family, *client, From, To);
    ASSERT_TRUE(jobs) << c.key << ": " << jobs.error().text();
    EXPECT_THAT(*jobs, ElementsAre(JobSession{.Endpoint = c.key, .JobId = 11, .PolicyId = 9, .BackupsetId = 5,
                                              .StartTime = c.start, .EndTime = "2024-05-01T02:00:00Z", .Size = 4096,
                                              .Status = "Successful", .Asset = c.asset, .ErrorCode = "0",
                                              .ErrorMessage = "none"}))
        << c.key;

    auto restores = GetRestores(c.family, *client, From, To);
    ASSERT_TRUE(restores) << c.key << ": " << restores.error().text();
    EXPECT_THAT(*restores, ElementsAre(Restore{.Endpoint = c.key, .RestoreId = 21, .StartTime = c.restoreStart,
                                               .EndTime = "", .Size = 77, .Status = "Running"}))
        << c.key;

    // GetPolicies fetches the backupsets report itself, so this call covers two of the four
    // reports.
    auto policies = GetPolicies(c.family, *client);
    ASSERT_TRUE(policies) << c.key << ": " << policies.error().text();
    // Policy id, name and type come from the policies report, the backupset fields from the joined
    // backupset. Only the first retention count varies by family; the rest are 4, 12 and 1.
    EXPECT_THAT(*policies, ElementsAre(Policy{.PolicyId = 9, .PolicyType = c.policyType, .PolicyName = "Gold",
                                              .PolicyFullName = "", .BackupsetId = 5,
                                              .BackupsetName = c.backupsetName, .AssetName = c.backupsetAsset,
                                              .Retention = {c.first, 4, 12, 1}}))
        << c.key;
  }
  // One request per report and family shows that no operation fetched a report twice or used
  // another family's path.
  for (const auto& c : cases)
    for (const auto& report : testsupport::druva::Reports())
      EXPECT_EQ(druva.Requests(ReportPath(c.key, report)).size(), 1u) << c.key << " " << report;
}

// Swaps the two retention forms: Hyper-V gets texts and VMware gets integers. Both must fail
// rather than read the counts as 0.
TEST_F(ReportTest, RetentionOfTheWrongTypeFailsThePoliciesPageWithItsBody) {
  druva.Token();
  // The backupsets must decode, or GetPolicies would fail before it reached the policies page
  // under test.
  druva.Report("hyperv", "backupsets", {std::string("[") + AllKeysBackupset + "]"});
  druva.Report("hyperv", "policies", {std::string("[") + TextPolicy + "]"});
  druva.Report("vmware", "backupsets", {std::string("[") + AllKeysBackupset + "]"});
  druva.Report("vmware", "policies", {std::string("[") + IntegerPolicy + "]"});
  auto client = Client();
  for (const Family* f : {&hyperv::Keys, &vmware::Keys}) {
    auto p = GetPolicies(*f, *client);
    ASSERT_FALSE(p) << f->endpoint;
    EXPECT_THAT(p.error().text(), HasSubstr("Debug Data")) << f->endpoint;
    // "Gold" occurs only in the policies body, so finding it proves that this body was attached to
    // the error.
    EXPECT_THAT(p.error().text(), HasSubstr("Gold")) << f->endpoint;
  }
}

// A missing token or a null list is a normal empty page, while a single member of the wrong type
// fails the report. The size is read into an unsigned field, so -1 is an error and does not wrap
// to a huge number.
TEST_F(ReportTest, PagesThatDoNotDecodeFailTheReportAndEmptyPagesGiveEmptyLists) {
  struct Case {
    std::string name, body;
    bool ok;
  } cases[] = {
      {"empty list, no token", R"({"jobs":[]})", true},
      {"null list", R"({"jobs":null,"nextPageToken":""})", true},
      {"numeric error code", R"({"jobs":[{"jobID":1,"executionDetails":{"errorCode":5}}]})", false},
      {"negative size", R"({"jobs":[{"jobID":1,"dataTransfer":{"dataTransferCloudInBytes":-1}}]})", false},
      {"text id", R"({"jobs":[{"jobID":"1"}]})", false},
      {"details not an object", R"({"jobs":[{"jobID":1,"executionDetails":"x"}]})", false},
      {"not JSON", "<html>", false},
  };
  druva.Token();
  auto client = Client();
  for (const auto& c : cases) {
    // The route is set again on every pass, so each case is answered with its own body.
    druva.server().Route("GET", ReportPath("vmware", "jobs/backups"), {.body = c.body});
    auto jobs = GetJobSessions(vmware::Keys, *client, From, To);
    // A fatal check, because the branches below read either the value or the error and need the
    // right one to be present.
    ASSERT_EQ(jobs.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_TRUE(jobs->empty()) << c.name;
    } else {
      // The marker must be there even for "<html>", which fails in parsing, before any member is
      // read.
      EXPECT_THAT(jobs.error().text(), HasSubstr("Debug Data")) << c.name;
    }
  }
}

// Job 42 is running on the first page and successful on the third, with a job of id 0 in between
// and an empty page at the end. The search must return the later state.
TEST_F(ReportTest, FindReadsEveryPageOfTheKeptWindowAndTheLastMatchWins) {
  druva.Token();
  // Builds one job item holding only the members this case needs; the others keep their defaults.
  auto job = [](int64_t id, const std::string& status, const std::string& end) {
    return R"({"jobID":)" + std::to_string(id) + R"(,"executionDetails":{"status":")" + status + R"(","endTime":")" +
           end + R"("}})";
  };
  druva.Report("sqlserver", "jobs/backups",
               {"[" + job(41, "Running", "") + "," + job(42, "Running", "") + "]", "[" + job(0, "Zero", "") + "]",
                "[" + job(42, "Successful", "2024-05-01T05:00:00Z") + "]", "[]"},
               WindowQuery(From, To));
  druva.Report("sqlserver", "jobs/restores", {"[" + job(7, "Running", "") + "]", "[]"}, WindowQuery(From, To));
  auto client = Client();

  auto found = FindJob(sqlserver::Keys, *client, {42, From, To});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->Status, "Successful");
  EXPECT_EQ(found->EndTime, "2024-05-01T05:00:00Z");
  // Four requests mean that the search went on past both matches to the last page. The count is
  // taken before the searches below, which read the report again.
  EXPECT_EQ(druva.Requests(ReportPath("sqlserver", "jobs/backups")).size(), 4u);

  // Id 0 is listed on the second page and is still "not found", since 0 is the mark for no match.
  struct Missing {
    int64_t id;
    bool restore;
    std::string want;
  } missing[] = {{43, false, "job id 43 not found"}, {0, false, "job id 0 not found"},
                 {8, true, "restore id 8 not found"}};
  for (const auto& m : missing) {
    // Job and restore searches return different result types, so only their error is kept for the
    // common check.
    std::optional<utils::Error> err;
    if (m.restore) {
      auto r = FindRestore(sqlserver::Keys, *client, {m.id, From, To});
      if (!r) err = r.error();
    } else {
      auto r = FindJob(sqlserver::Keys, *client, {m.id, From, To});
      if (!r) err = r.error();
    }
    ASSERT_TRUE(err) << m.want;
    EXPECT_EQ(err->text(), m.want);
  }
  // A restore that is still running counts as found, with its empty end time preserved.
  auto restore = FindRestore(sqlserver::Keys, *client, {7, From, To});
  ASSERT_TRUE(restore) << restore.error().text();
  EXPECT_EQ(restore->Status, "Running");
  EXPECT_EQ(restore->EndTime, "");
}

// Policy 9 is reported twice, and the later "New" must reach backupset 1 and backupset 3.
// Backupset 2 points to policy 404, which is not reported, and policy 5 has no backupset; neither
// appears in the result.
TEST_F(ReportTest, PoliciesJoinBackupsetsToTheLastPolicyReadWithTheirId) {
  druva.Token();
  druva.Report("nas", "backupsets",
               {R"([{"backupsetID":1,"backupsetName":"a","hostName":"h1","backupPolicyID":9},
                    {"backupsetID":2,"backupsetName":"b","hostName":"h2","backupPolicyID":404}])",
                R"([{"backupsetID":3,"backupsetName":"c","hostName":"h3","backupPolicyID":9}])"});
  druva.Report("nas", "policies",
               {R"([{"policyId":9,"policyName":"Old","policyType":"ignored","retention":{"allSnapshots":"1 x"}},
                    {"policyId":5,"policyName":"Unused"}])",
                R"([{"policyId":9,"policyName":"New","RETENTION":{"allSnapshots":"2 days","weekly":"bad","yearly":"3 years"}}])"});
  auto client = Client();
  auto policies = GetPolicies(nas::Keys, *client);
  ASSERT_TRUE(policies) << policies.error().text();
  ASSERT_EQ(policies->size(), 2u);
  // "2 days" gives 2, "bad" gives 0, the missing monthly member gives 0 and "3 years" gives 3. The
  // counts come from a member spelled "RETENTION", so member names match regardless of case.
  EXPECT_EQ((*policies)[0], (Policy{.PolicyId = 9, .PolicyType = "NAS", .PolicyName = "New", .PolicyFullName = "",
                                    .BackupsetId = 1, .BackupsetName = "a", .AssetName = "h1",
                                    .Retention = {2, 0, 0, 3}}));
  // Backupset 3 is on the second page and must join just like the first.
  EXPECT_EQ((*policies)[1].BackupsetId, 3);
  EXPECT_EQ((*policies)[1].PolicyName, "New");
  // Later pages of both reports carry only the page token.
  auto bs = druva.Requests(ReportPath("nas", "backupsets"));
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[1].query, "pageToken=page-2");
  auto pol = druva.Requests(ReportPath("nas", "policies"));
  ASSERT_EQ(pol.size(), 2u);
  EXPECT_EQ(pol[1].query, "pageToken=page-2");
}

// The policies report is registered too, so the empty request list proves that it was not
// requested, not merely that it was unavailable.
TEST_F(ReportTest, AFailingBackupsetsReportEndsThePoliciesBeforeTheyAreAskedFor) {
  druva.Token();
  druva.server().Route("GET", ReportPath("vmware", "backupsets"), {.status = 500, .body = "down"});
  druva.Report("vmware", "policies", {"[]"});
  auto client = Client();
  auto p = GetPolicies(vmware::Keys, *client);
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().text(), HasSubstr("500 Internal Server Error"));
  EXPECT_TRUE(druva.Requests(ReportPath("vmware", "policies")).empty());
}

// Only a blank separates count and unit: "3\tdays" stays one piece and fails, and " 5 days" fails
// because its piece is empty. Out-of-range counts report an error and still return the limit.
TEST(ParseRetention, CountBeforeTheFirstBlank) {
  struct Case {
    std::string text;
    int64_t want;
    bool err;
  } cases[] = {
      {"30 days", 30, false}, {"12", 12, false}, {"+2 weeks", 2, false}, {"-1 years", -1, false},
      {"7 years", 7, false},  {"", 0, true},     {"days", 0, true},      {" 5 days", 0, true},
      {"5days", 0, true},     {"3\tdays", 0, true}, {"1.5 years", 0, true}, {"+", 0, true}, {"- 1", 0, true},
      {"99999999999999999999 days", INT64_MAX, true}, {"-99999999999999999999", INT64_MIN, true},
  };
  for (const auto& c : cases) {
    auto r = ParseRetention(c.text);
    EXPECT_EQ(r.Value, c.want) << "'" << c.text << "'";
    EXPECT_EQ(r.Err.has_value(), c.err) << "'" << c.text << "'";
  }
}

// The slash in "jobs/backups" must survive, while the one inside the organisation becomes %2F,
// keeping the id within one segment.
TEST(ReportPaths, KeyOrganisationAndReport) {
  EXPECT_EQ(ResolveEndpoint("ahv", "7", "jobs/backups"), "/phoenix/ahv/v1/orgs/7/reports/jobs/backups");
  EXPECT_EQ(ResolveEndpoint("vmware", "org-1b2c", "policies"), "/phoenix/vmware/v1/orgs/org-1b2c/reports/policies");
  EXPECT_EQ(ResolveEndpoint("nas", "../7?x=1", "backupsets"), "/phoenix/nas/v1/orgs/..%2F7%3Fx%3D1/reports/backupsets");
  auto q = ResolveJobsQueryParams(From, To);
  EXPECT_EQ(q, (Query{{"fromTime", {From}}, {"endTime", {To}}}));
}

}  // namespace
}  // namespace druvaV1::api::endpoints
