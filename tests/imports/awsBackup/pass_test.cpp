// The real agent process importing from the AWS stand-in (reached through the endpoint variables, every request's
// signature checked by botocore) and uploading to the central-server stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "imports/awsBackup/awsBackupV1/converters.h"
#include "support/imports/awsBackup/fixtures.h"
#include "support/imports/kit.h"
#include "utils/times.h"

using namespace testsupport;

TEST(AwsBackupPassProcess, DecryptedExportHoldsTheExpectedRecords) {
  TrustTestCA trust;
  awsBackup::Aws aws;
  // The window ends ten minutes before the run: the bounds are checked below, the routes key on the token.
  aws.DropQuery({"completeAfter", "completeBefore"});
  awsBackup::MountFixtures(aws, "");
  aws.Start();
  PassRunner pass({.tool = "Aws Backup",
                   .version = "1",
                   .settings = {{"access_key", awsBackup::AccessKey},
                                {"secret_key", awsBackup::SecretKey},
                                {"region", awsBackup::Region}},
                   .lastCollectDate = awsBackup::WindowStart});

  // Backup on the general variable, some lookups on their own ones: both routes of the endpoint rule. The
  // host's own AWS credentials and region are never read.
  const int64_t before = utils::Now();
  auto r = pass.Run(120, {"TZ=UTC", "AWS_ENDPOINT_URL=" + aws.url(), "AWS_ENDPOINT_URL_EC2=" + aws.url() + "/",
                          "AWS_ENDPOINT_URL_LAMBDA=" + aws.url(), "AWS_ACCESS_KEY_ID=AKIDFROMENVIRONMENT",
                          "AWS_SECRET_ACCESS_KEY=from-environment", "AWS_REGION=us-west-2"});
  const int64_t after = utils::Now();
  EXPECT_EQ(r.process.exitCode, 0) << r.process.err;
  EXPECT_TRUE(r.Succeeded()) << r.process.out;

  int listings = 0;
  for (const auto& s : aws.SeenRequests()) {
    if (s.operationPath == "/backup/backup-jobs/" || s.operationPath == "/backup/restore-jobs/") {
      ++listings;
      EXPECT_NE(s.target.find("completeAfter=2024-05-01T00%3A00%3A00Z&completeBefore="), std::string::npos) << s.target;
    }
    EXPECT_TRUE(s.signatureOk) << s.operationPath;
    EXPECT_EQ(s.accessKey, awsBackup::AccessKey);
    EXPECT_EQ(s.region, awsBackup::Region);
  }
  EXPECT_EQ(listings, 4);  // three pages of jobs, one of restores

  auto file = r.File();
  ASSERT_TRUE(file);
  auto want = awsBackup::ExpectedRecords();

  // Jobs without a rule expire 999 years after the run's clock: check the range, then compare the rest exactly.
  const int64_t lo = awsBackupV1::DefaultExpiration(before, utils::Zone::UTC());
  const int64_t hi = awsBackupV1::DefaultExpiration(after, utils::Zone::UTC());
  std::vector<database::ExportJobSession> wantJobs, gotJobs = file->jobSessions;
  for (const auto& s : want.jobSessions) wantJobs.push_back(database::ExpectedRow(s));
  for (auto& g : gotJobs) {
    g.id = 0;
    auto w = std::find_if(wantJobs.begin(), wantJobs.end(), [&](const auto& x) { return x.session_id == g.session_id; });
    if (w != wantJobs.end() && w->expiration_at.empty()) {
      EXPECT_GE(std::stoll(g.expiration_at), lo) << g.session_id;
      EXPECT_LE(std::stoll(g.expiration_at), hi) << g.session_id;
      g.expiration_at.clear();
    }
  }
  auto bySession = [](const auto& a, const auto& b) { return a.session_id < b.session_id; };
  std::sort(wantJobs.begin(), wantJobs.end(), bySession);
  std::sort(gotJobs.begin(), gotJobs.end(), bySession);
  EXPECT_EQ(gotJobs, wantJobs);

  // Policies in the order the account lists them.
  std::vector<std::pair<std::string, std::string>> wantPolicies, gotPolicies;
  for (const auto& p : want.policies) wantPolicies.emplace_back(p.PolicyName, p.AssetName);
  for (const auto& p : file->policies) gotPolicies.emplace_back(p.policy_name, p.asset_name);
  EXPECT_EQ(gotPolicies, wantPolicies);

  std::vector<database::ExportRestoreEvidence> wantRestores, gotRestores = file->restoreEvidences;
  for (const auto& x : want.restores) wantRestores.push_back(database::ExpectedRow(x));
  for (auto& g : gotRestores) g.id = 0;
  std::sort(wantRestores.begin(), wantRestores.end(), bySession);
  std::sort(gotRestores.begin(), gotRestores.end(), bySession);
  EXPECT_EQ(gotRestores, wantRestores);

  // The run's report carries the two unmapped services once each, and never the secret.
  ASSERT_EQ(r.logReports.size(), 1u);
  const std::string report = r.logReports[0].dump();
  EXPECT_NE(report.find("Service not defined: sns."), std::string::npos) << report;
  EXPECT_NE(report.find("Service not defined: elasticfilesystem."), std::string::npos);
  EXPECT_EQ(report.find(awsBackup::SecretKey), std::string::npos);

  // Nor do the agent's output and the files it leaves (logs, import.db) carry the secret or a signature.
  std::vector<std::string> texts = {r.process.out, r.process.err};
  for (const auto& e : std::filesystem::recursive_directory_iterator(pass.dir().path()))
    if (e.is_regular_file()) texts.push_back(ReadFile(e.path().string()));
  for (const auto& t : texts)
    for (const char* secret : {awsBackup::SecretKey, "Signature=", "AWS4-HMAC-SHA256"})
      EXPECT_EQ(t.find(secret), std::string::npos) << secret;
}
