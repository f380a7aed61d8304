#include "imports/awsBackup/awsBackupV1/execute.h"

#include <gtest/gtest.h>

#include "imports/awsBackup/awsBackupV1/harness_test.h"
#include "imports/registry.h"

namespace awsBackupV1 {
namespace {

using testkit::AwsTest;
using testkit::ScopedEnv;
namespace fx = testsupport::awsBackup;

using Sent = testsupport::SendRecorder;

// Answers the plan, backup job and restore job lists with empty arrays, so a run succeeds with
// nothing to follow up.
void MountEmptyAccount(fx::Aws& aws) {
  aws.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[]})"});
  aws.Route("backup", "/backup-jobs/", {.body = R"({"BackupJobs":[]})"});
  aws.Route("backup", "/restore-jobs/", {.body = R"({"RestoreJobs":[]})"});
}

TEST_F(AwsTest, RegisteredUnderItsToolNameAndVersion) {
  EXPECT_NE(imports::FindExecutor("Aws Backup", "1"), nullptr);
}

TEST_F(AwsTest, RunSendsOnceWithEverythingInOrder) {
  fx::MountFixtures(aws);
  Start();
  // Credentials and region come from the connection only, never from the host's AWS variables.
  ScopedEnv id("AWS_ACCESS_KEY_ID", "AKIDFROMENVIRONMENT"), key("AWS_SECRET_ACCESS_KEY", "env-secret"),
      region("AWS_REGION", "us-west-2"), region2("AWS_DEFAULT_REGION", "us-west-2");
  Sent sent;
  auto st = AwsBackup{}.Execute({}, Params(), fx::WindowStart, fx::WindowEnd, utils::Zone::UTC(), sent.Callback());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(sent.calls, 1);
  auto want = fx::ExpectedRecords();
  EXPECT_EQ(sent.policies, want.policies);
  EXPECT_EQ(sent.restores, want.restores);
  // Asserted rather than expected, because the next line indexes element 0.
  ASSERT_EQ(sent.sessions.size(), want.jobSessions.size());
  EXPECT_EQ(sent.sessions[0], want.jobSessions[0]);
  // The decoy variables differ from the connection's values, so a request that used them would
  // show here.
  for (const auto& s : aws.SeenRequests()) {
    EXPECT_EQ(s.accessKey, fx::AccessKey);
    EXPECT_EQ(s.region, fx::Region);
  }
  // Pins the order of the stages: policies come first, since job sessions look up their plans.
  EXPECT_EQ(Infos(), (std::vector<std::string>{"Processing policies...", "Processing job sessions...", "Processing restores..."}));
}

// An empty account is still reported, as one send with three empty lists.
TEST_F(AwsTest, EmptyAccountStillSendsOnce) {
  MountEmptyAccount(aws);
  Start();
  Sent sent;
  ASSERT_TRUE(AwsBackup{}.Execute({}, Params(), fx::WindowStart, fx::WindowEnd, utils::Zone::UTC(), sent.Callback()));
  EXPECT_EQ(sent.calls, 1);
  EXPECT_TRUE(sent.sessions.empty());
  EXPECT_TRUE(sent.policies.empty());
  EXPECT_TRUE(sent.restores.empty());
}

TEST_F(AwsTest, FailuresEndTheRunWithoutSending) {
  struct Case {
    const char* name;
    std::string start, end;
    Config config;
    std::string selection;  // resources of the one selection
    // Text the error must contain; empty where the failure alone is checked.
    std::string error;
    bool requests;
  } cases[] = {
      {"start not RFC 3339", "2024-05-01 00:00:00", fx::WindowEnd, AwsTest::Settings(), "", "", false},
      {"end not RFC 3339", fx::WindowStart, "yesterday", AwsTest::Settings(), "", "", false},
      {"a region that is no region", fx::WindowStart, fx::WindowEnd,
       {fx::AccessKey, fx::SecretKey, "evil.example/"}, "", "error: invalid region \"evil.example/\"", false},
      {"empty credentials are refused at the first call", fx::WindowStart, fx::WindowEnd, {"", "", fx::Region}, "",
       "AWS Backup ListBackupPlans: status 403 Forbidden", true},
      {"a selection resource \"*\"", fx::WindowStart, fx::WindowEnd, AwsTest::Settings(), R"(["arn:aws:s3:::b","*"])",
       "error ARN: arn: invalid prefix", true},
      {"a selection resource with too few sections", fx::WindowStart, fx::WindowEnd, AwsTest::Settings(),
       R"(["arn:aws:ec2"])", "error ARN: arn: not enough sections", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::Aws local;
    local.Route("backup", "/backup/plans/", {.body = R"({"BackupPlansList":[{"BackupPlanId":"p","BackupPlanName":"P"}]})"});
    local.Route("backup", "/backup/plans/p/selections/", {.body = R"({"BackupSelectionsList":[{"SelectionId":"s"}]})"});
    // The text is spliced in as raw JSON. Left empty it gives an unreadable body, which those
    // cases do not reach because they end earlier.
    local.Route("backup", "/backup/plans/p/selections/s", {.body = R"({"BackupSelection":{"Resources":)" + c.selection + "}}"});
    local.Start();
    ScopedEnv env("AWS_ENDPOINT_URL", local.url());
    Sent sent;
    auto st = AwsBackup{}.Execute({}, Params(c.config), c.start, c.end, utils::Zone::UTC(), sent.Callback());
    ASSERT_FALSE(st);
    EXPECT_EQ(sent.calls, 0);
    if (!c.error.empty()) {
      EXPECT_NE(st.error().text().find(c.error), std::string::npos) << st.error().text();
    }
    EXPECT_EQ(!local.SeenRequests().empty(), c.requests);
  }
  // A window bound that does not parse comes back as the time parser says it, unwrapped.
  Sent unused;
  auto st = AwsBackup{}.Execute({}, Params(), "bad", fx::WindowEnd, utils::Zone::UTC(), unused.Callback());
  EXPECT_EQ(unused.calls, 0);
  ASSERT_FALSE(st);
  // Compared with the converter's own error, so the parser's wording is not fixed here.
  EXPECT_EQ(st.error().text(), convertDateToApiFormat("bad").error().text());
}

TEST_F(AwsTest, SendErrorIsReturnedUnchanged) {
  MountEmptyAccount(aws);
  Start();
  Sent sent;
  // The comma expression sets the recorder's reply before the callback is taken.
  auto st = AwsBackup{}.Execute({}, Params(), fx::WindowStart, fx::WindowEnd, utils::Zone::UTC(),
                                (sent.reply = utils::Fail(utils::Error("upload refused")), sent.Callback()));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
}

TEST_F(AwsTest, NothingOfAnEarlierRunIsRead) {
  fx::MountFixtures(aws);
  Start();
  Sent first;
  ASSERT_TRUE(AwsBackup{}.Execute({}, Params(), fx::WindowStart, fx::WindowEnd, utils::Zone::UTC(), first.Callback()));
  // The next run's account lists no plans: its jobs no longer find the earlier run's plans.
  fx::Aws next;
  MountEmptyAccount(next);
  // Takes the place of the empty job list just mounted: one completed job that names a plan of the
  // first run.
  next.Route("backup", "/backup-jobs/",
             {.body = R"({"BackupJobs":[{"BackupJobId":"j-1","State":"COMPLETED","ResourceArn":"arn:aws:s3:::logs",
                          "CreatedBy":{"BackupPlanId":"p-daily","BackupRuleId":"r-daily"}}]})"});
  next.Start();
  ScopedEnv env("AWS_ENDPOINT_URL", next.url());
  Sent second;
  ASSERT_TRUE(AwsBackup{}.Execute({}, Params(), fx::WindowStart, fx::WindowEnd, utils::Zone::UTC(), second.Callback()));
  ASSERT_EQ(second.sessions.size(), 1u);
  // With the plan unknown, the name falls back to the resource: arn:aws:s3:::logs gives "logs".
  EXPECT_EQ(second.sessions[0].PolicyName, "logs");
  EXPECT_EQ(next.Count("backup", "/backup/plans/p-daily/"), 0u);
}

}  // namespace
}  // namespace awsBackupV1
