// The real agent process importing from the Commvault stand-in and uploading to the central-server stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "repositories/repositories.h"
#include "support/http/central_server.h"
#include "support/imports/commvault/fixtures.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

TEST(CommvaultPassProcess, DecryptedExportHoldsTheExpectedRecords) {
  TempDir dir;
  commvault::Product cv;
  commvault::MountFixtures(cv);
  cv.Start();
  CentralServer central(variables::build::signingSecret);
  central.AddConnection({.connectionId = "conn-cv", .tenantId = "tenant-cv", .toolName = "Commvault",
                         .settings = {{"api_url", cv.url() + "/"}, {"username", "backupadmin"}, {"password", "s3cr3t"}},
                         .lastCollectDate = commvault::WindowStart});
  central.Start();
  dir.write("settings.ini", "[GLOBAL]\nURL=" + central.url() + "\n");

  std::vector<std::string> env = {"QUENMAR_TEST_CA_FILE=" + TestCA::Shared().caFile()};
  ASSERT_EQ(RunProcess(BuiltProgram("quenmar_fixture"), {"--version", "--path=" + dir.path()}, "", "", env).exitCode, 0);
  variables::GPATH = dir.path();
  ASSERT_TRUE(repositories::AddToolSetting("cv-prod", "tenant-cv", "AGENT-CV", "conn-cv", "Commvault", "1132", ""));
  variables::GPATH.clear();

  auto r = RunProcess(BuiltProgram("quenmar_fixture"), {"--mode=increment", "--path=" + dir.path()}, "", "", env, 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Operation: increment, Name: cv-prod, Tool: Commvault was processed successfully"),
            std::string::npos)
      << r.out;

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  auto want = commvault::ExpectedRecords();
  auto got = *uploads[0].file;
  auto byId = [](const auto& a, const auto& b) { return std::tie(a.session_id, a.policy_name) < std::tie(b.session_id, b.policy_name); };
  std::vector<database::ExportJobSession> wantJobs, gotJobs = got.jobSessions;
  for (const auto& s : want.jobSessions) wantJobs.push_back(database::ExpectedRow(s));
  for (auto& g : gotJobs) g.id = 0;
  std::sort(wantJobs.begin(), wantJobs.end(), byId);
  std::sort(gotJobs.begin(), gotJobs.end(), byId);
  EXPECT_EQ(gotJobs, wantJobs);

  std::vector<std::pair<std::string, std::string>> wantPolicies, gotPolicies;
  for (const auto& p : want.policies) wantPolicies.emplace_back(p.PolicyName, p.AssetName);
  for (const auto& p : got.policies) gotPolicies.emplace_back(p.policy_name, p.asset_name);
  std::sort(wantPolicies.begin(), wantPolicies.end());
  std::sort(gotPolicies.begin(), gotPolicies.end());
  EXPECT_EQ(gotPolicies, wantPolicies);

  std::vector<std::string> wantRestores, gotRestores;
  for (const auto& x : want.restores) wantRestores.push_back(x.SessionId + "|" + x.Status + "|" + x.Size);
  for (const auto& x : got.restoreEvidences) gotRestores.push_back(x.session_id + "|" + x.status + "|" + x.size);
  std::sort(wantRestores.begin(), wantRestores.end());
  std::sort(gotRestores.begin(), gotRestores.end());
  EXPECT_EQ(gotRestores, wantRestores);
  EXPECT_EQ(central.LogReports().size(), 1u);
}
