/*
 * Drives the client and getResourceName against a fake AWS server that answers from canned routes
 * and records what was asked. The tests set routes, start the server, open a client and then check
 * the result and often the recorded requests too, since the number, target and signature of the
 * calls matter as well. Tests with a table of cases start a server of their own for each case and
 * point AWS_ENDPOINT_URL at it. GetPolicies has to run before GetJobSessions, and LocalPolicies is
 * checked directly as the state it leaves.
 */
#include "imports/awsBackup/awsBackupV1/client.h"

#include <gtest/gtest.h>

#include "imports/awsBackup/awsBackupV1/harness_test.h"

namespace awsBackupV1 {
namespace {

using testkit::AwsTest;
using testkit::OpenClient;
namespace fx = testsupport::awsBackup;

int64_t Unix(const char* rfc3339) { return utils::ParseRFC3339(rfc3339).value().unix; }

// Passes the items through the policy processor, so tests compare finished records and not the raw
// pairs.
std::vector<utils::Policy> AsPolicies(const std::vector<policyItem>& items) {
  return PreparePolicy{}.ProcessPolicies(items).value();
}

TEST_F(AwsTest, PoliciesFromPlansSelectionsAndEveryLookup) {
  fx::MountFixtures(aws);
  Start();
  auto client = OpenClient();
  auto got = client.GetPolicies();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(AsPolicies(*got), fx::ExpectedRecords().policies);

  // The plan without a name is listed but gives nothing and is not asked for its selections.
  ASSERT_EQ(LocalPolicies.size(), 3u);
  EXPECT_EQ(aws.Count("backup", "/backup/plans/p-anon/selections/"), 0u);
  EXPECT_EQ(aws.Count("backup", "/backup/plans/"), 2u);

  // Services outside the table: one warning per distinct text, also when the same ARN comes again.
  ASSERT_TRUE(client.GetPolicies());
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "Service not defined: sns.\n ARN: arn:aws:sns:eu-central-1:111122223333:alerts",
                            "Service not defined: elasticfilesystem.\n ARN: "
                            "arn:aws:elasticfilesystem:eu-central-1:111122223333:file-system/fs-1"}));

  // Every call signed with its service's signing name and the connection's region; the Lambda key keeps its
  // ':' escaped in the path (and botocore, recomputing the signature from that path, agreed).
  bool sawLambda = false;
  for (const auto& s : aws.SeenRequests()) {
    EXPECT_EQ(s.region, fx::Region);
    EXPECT_EQ(s.accessKey, fx::AccessKey);
    if (s.service == "lambda") {
      sawLambda = true;
      EXPECT_EQ(s.target, "/2015-03-31/functions/function%3Aresize");
    }
  }
  EXPECT_TRUE(sawLambda);
  for (const char* svc : {"rds", "ec2", "dynamodb", "elasticfilesystem", "kafka", "elasticloadbalancing", "redshift",
                          "elasticache"}) {
    // One match in the whole record is enough. s3 is not in the list, as its names come from the
    // ARN without a call.
    bool seen = false;
    for (const auto& s : aws.SeenRequests()) seen = seen || s.service == svc;
    EXPECT_TRUE(seen) << svc;
  }
}

// Each case has the same plan P and varies only the selection replies, to pin down how many pairs
// come out.
TEST_F(AwsTest, SelectionShapes) {
  struct Case {
    const char* name;
    std::string selections, resources;
    std::vector<utils::Policy> want;
  } cases[] = {
      {"no selections", R"({"BackupSelectionsList":[]})", "", {{"P", ""}}},
      {"empty resources", R"({"BackupSelectionsList":[{"SelectionId":"s"}]})", R"({"BackupSelection":{"Resources":[]}})",
       {{"P", ""}}},
      {"no resources member", R"({"BackupSelectionsList":[{"SelectionId":"s"}]})", R"({"BackupSelection":{}})", {{"P", ""}}},
      {"duplicated ARN gives two equal pairs", R"({"BackupSelectionsList":[{"SelectionId":"s"}]})",
       R"({"BackupSelection":{"Resources":["arn:aws:s3:::b","arn:aws:s3:::b"]}})", {{"P", "b (b)"}, {"P", "b (b)"}}},
      {"selection without an id is passed over", R"({"BackupSelectionsList":[{"SelectionName":"x"}]})", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::awsBackup::Aws local;
    local.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[{"BackupPlanId":"p","BackupPlanName":"P"}]})"});
    local.Route("backup", "/backup/plans/p/selections/", {.body = c.selections});
    // Not asked for in the first and last case, where there is no selection id to read, which is
    // why their resources are empty.
    local.Route("backup", "/backup/plans/p/selections/s", {.body = c.resources});
    local.Start();
    testkit::ScopedEnv env("AWS_ENDPOINT_URL", local.url());
    auto got = OpenClient().GetPolicies();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(AsPolicies(*got), c.want);
  }
}

TEST_F(AwsTest, PlanWithoutAnIdIsListedButNotRead) {
  aws.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[{"BackupPlanName":"NoId"},{"BackupPlanId":"p","BackupPlanName":"P"}]})"});
  aws.Route("backup", "/backup/plans/p/selections/", {.body = R"({"BackupSelectionsList":[]})"});
  Start();
  auto got = OpenClient().GetPolicies();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(AsPolicies(*got), (std::vector<utils::Policy>{{"P", ""}}));
  // NoId stays in the stored list: GetPolicies stores the listing as it came and skips the plan
  // only in its loop.
  EXPECT_EQ(LocalPolicies.size(), 2u);
  EXPECT_EQ(aws.Requests().size(), 2u);  // the listing and the one plan with an id
}

TEST_F(AwsTest, JobSessionsAndRestoresOfTheWindow) {
  fx::MountFixtures(aws);
  Start();
  auto client = OpenClient();
  // Fills LocalPolicies; without it no job would find its plan and no plan would be read.
  ASSERT_TRUE(client.GetPolicies());
  auto jobs = client.GetJobSessions(Unix(fx::WindowStart), Unix(fx::WindowEnd));
  ASSERT_TRUE(jobs) << jobs.error().text();
  auto sessions = PrepareJobSessionProcessor{}.ProcessJobSessions(*jobs).value();
  auto want = fx::ExpectedRecords().jobSessions;
  // The fixtures leave the expiry at 0 where the default applies, since that depends on the clock
  // and the local zone; it is filled in here from the test's clock.
  const int64_t defaultExpiry = DefaultExpiration(clock.now, utils::Zone::Local());
  for (auto& w : want)
    if (w.ExpirationAt == 0) w.ExpirationAt = defaultExpiry;
  EXPECT_EQ(sessions, want);
  EXPECT_EQ(aws.Count("backup", "/backup-jobs/"), 3u);  // three pages
  EXPECT_EQ(aws.Count("backup", "/backup/plans/p-daily/"), 1u);  // one plan read for its two jobs

  auto restores = client.GetRestores(Unix(fx::WindowStart), Unix(fx::WindowEnd));
  ASSERT_TRUE(restores) << restores.error().text();
  EXPECT_EQ(PrepareRestoreProcessor{}.ProcessRestores(*restores).value(), fx::ExpectedRecords().restores);
}

TEST_F(AwsTest, ListingFaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, testsupport::Fixture>> pages;  // query -> reply of ListBackupPlans
    std::string error;
  } cases[] = {
      {"a token sent before ends the listing",
       {{"", {.body = R"({"BackupPlansList":[],"NextToken":"t1"})"}},
        {"nextToken=t1", {.body = R"({"BackupPlansList":[],"NextToken":"t2"})"}},
        {"nextToken=t2", {.body = R"({"BackupPlansList":[],"NextToken":"t1"})"}}},
       "page token t1 came round again"},
      {"a reply that is no JSON", {{"", {.body = "<html>"}}}, "AWS Backup ListBackupPlans: "},
      {"a list of another type", {{"", {.body = R"({"BackupPlansList":{}})"}}}, "AWS Backup ListBackupPlans: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::awsBackup::Aws local;
    // Each reply is tied to its query, so the first case leads from t1 to t2 and back to t1; a
    // listing that stopped only at a missing token would go round for ever.
    for (const auto& [q, f] : c.pages) local.Route("backup", "/backup/plans/", f, q);
    local.Start();
    testkit::ScopedEnv env("AWS_ENDPOINT_URL", local.url());
    auto got = OpenClient().GetPolicies();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    EXPECT_NE(got.error().text().find("Path: imports/awsBackup/awsBackupV1/client.cpp"), std::string::npos);
    // GetPolicies clears the list first and fills it only from a complete listing, so a fault
    // leaves it empty.
    EXPECT_TRUE(LocalPolicies.empty());
  }
}

// Fixes which replies are tried again: throttling, a dropped connection and server errors are, up
// to three requests in all; a refusal or another client error ends the call at once.
TEST_F(AwsTest, RetriesAndRefusals) {
  struct Case {
    const char* name;
    std::vector<testsupport::Fixture> queued;
    bool ok;
    size_t requests;
    std::string error;
  } cases[] = {
      {"throttled then good",
       {{.status = 400, .body = R"({"__type":"ThrottlingException","message":"Rate exceeded"})"}},
       true, 2, ""},
      {"dropped connection then good", {{.drop = true}}, true, 2, ""},
      {"server errors three times",
       {{.status = 503, .body = "{}"}, {.status = 500, .body = "{}"}, {.status = 503, .body = "{}"}},
       false, 3, "AWS Backup ListBackupPlans: status 503 Service Unavailable"},
      {"refused for lack of permission, not retried", {fx::Denied()}, false, 1,
       "AWS Backup ListBackupPlans: status 403 Forbidden, AccessDeniedException: User is not authorized to perform "
       "this action"},
      {"a client error is not retried",
       {{.status = 400, .body = R"({"Code":"InvalidParameterValueException","Message":"bad"})"}}, false, 1,
       "status 400 Bad Request, InvalidParameterValueException: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::awsBackup::Aws local;
    // Queued replies are used up first, one per request; after them the route answers with an
    // empty, good listing. One queued throttle thus means two requests.
    for (const auto& f : c.queued) local.Queue("backup", "/backup/plans/", f);
    local.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[]})"});
    local.Start();
    testkit::ScopedEnv env("AWS_ENDPOINT_URL", local.url());
    // The clock is shared by the cases, so the waits of the one before must be wiped.
    clock.ClearSleeps();
    auto got = OpenClient().GetPolicies();
    EXPECT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(local.Count("backup", "/backup/plans/"), c.requests);
    auto sleeps = clock.Sleeps();
    EXPECT_EQ(sleeps.size(), c.requests - 1);
    // Upper bounds that double, 1000 ms and then 2000 ms; a shorter wait passes too, so the exact
    // length is left open.
    for (size_t i = 0; i < sleeps.size(); ++i) EXPECT_LE(sleeps[i], std::chrono::milliseconds(1000 << i));
    if (c.ok) continue;
    const std::string text = got.error().text();
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    // Error texts must hold neither the secret key nor parts of the Authorization header, whatever
    // the reply was.
    for (const char* secret : {fx::SecretKey, "Signature=", "Authorization", "AWS4-HMAC-SHA256"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AwsTest, LookupsRetryLikeEveryCallAndEndpointsMustBeAddresses) {
  // The limit comes as XML with status 503 here, and only the first request gets it; the route
  // below answers the second.
  aws.Queue("ec2", "DescribeInstances",
            fx::Xml(R"(<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>later</Message></Error></Errors></Response>)", 503),
            "InstanceId.1=i-1");
  aws.Route("ec2", "DescribeInstances", fx::Xml(fx::Ec2Instances("web")), "InstanceId.1=i-1");
  Start();
  // getResourceName takes its settings from AwsConfig, which CreateSession sets.
  ASSERT_TRUE(OpenClient().CreateSession());
  auto name = getResourceName("arn:aws:ec2:eu-central-1:1:instance/i-1");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "instance/i-1 (web)");
  EXPECT_EQ(aws.Count("ec2", "DescribeInstances"), 2u);
  EXPECT_EQ(clock.Sleeps().size(), 1u);

  // No scheme, a scheme other than http or https, and no host.
  for (const char* bad : {"127.0.0.1:4566", "ftp://127.0.0.1/", "https://"}) {
    SCOPED_TRACE(bad);
    testkit::ScopedEnv env("AWS_ENDPOINT_URL_BACKUP", std::string(bad));
    auto got = OpenClient().GetPolicies();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("AWS Backup ListBackupPlans: endpoint"), std::string::npos) << got.error().text();
    EXPECT_NE(got.error().text().find("is no http or https address"), std::string::npos);
  }
}

TEST_F(AwsTest, WrongSecretIsRefusedByTheSignatureCheck) {
  expectValidSignatures = false;
  aws.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[]})"});
  Start();
  // Only the secret is changed; access key and region stay right, so the refusal comes from the
  // signature.
  Config wrong = AwsTest::Settings();
  wrong.SecretKey = "not-the-secret";
  auto got = OpenClient(wrong).GetPolicies();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().status(), 403);
  EXPECT_NE(got.error().text().find("SignatureDoesNotMatch"), std::string::npos) << got.error().text();
  EXPECT_EQ(got.error().text().find("not-the-secret"), std::string::npos);
  EXPECT_EQ(aws.Count("backup", "/backup/plans/"), 0u);  // refused at the door
  // Count leaves out the refused request, but the record of seen requests has it; its size of 1
  // also shows that there was no second try.
  ASSERT_EQ(aws.SeenRequests().size(), 1u);
  EXPECT_FALSE(aws.SeenRequests()[0].signatureOk);
}

TEST_F(AwsTest, PlanReadFailureEndsTheJobs) {
  // The id holds a '/', which must be sent as %2F or it would split into two path segments.
  aws.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[{"BackupPlanId":"p/1","BackupPlanName":"P"}]})"});
  // Selections get a route for both spellings of the path, so that GetPolicies succeeds and the
  // failure comes later, from the plan itself.
  aws.Route("backup", "/backup/plans/p/1/selections/", {.body = R"({"BackupSelectionsList":[]})"});
  aws.Route("backup", "/backup/plans/p%2F1/selections/", {.body = R"({"BackupSelectionsList":[]})"});
  aws.Route("backup", "/backup-jobs/",
            {.body = R"({"BackupJobs":[{"BackupJobId":"j","State":"COMPLETED","CreatedBy":{"BackupPlanId":"p/1"}}]})"});
  aws.Route("backup", "/backup/plans/p/1/", fx::Denied());
  Start();
  auto client = OpenClient();
  ASSERT_TRUE(client.GetPolicies());
  // The job is final and its CreatedBy names p/1, so the plan is read; the refusal of that read
  // fails the whole call, not just the one job.
  auto got = client.GetJobSessions(0, 1);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("AWS Backup GetBackupPlan: status 403 Forbidden"), std::string::npos)
      << got.error().text();
  // An id from a reply stays one path segment.
  bool escaped = false;
  // target is the path as sent. Signing escapes it once more, so p%2F1 goes into the canonical
  // request as p%252F1.
  for (const auto& s : aws.SeenRequests()) escaped = escaped || s.target == "/backup/plans/p%2F1/";
  EXPECT_TRUE(escaped);
}

}  // namespace
}  // namespace awsBackupV1
