// The real agent process importing from the Commvault stand-in and uploading to the central-server stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "repositories/repositories.h"
#include "support/http/central_server.h"
#include "support/imports/kit.h"
#include "support/imports/commvault/fixtures.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

// Runs the agent as its own process and checks the expected records against the decrypted upload.
// Each of the three record kinds is sorted on both sides first, so the order in which the importer
// stored them does not matter.
TEST(CommvaultPassProcess, DecryptedExportHoldsTheExpectedRecords) {
  commvault::Product cv;
  commvault::MountFixtures(cv);
  cv.Start();
  PassRunner pass({.tool = "Commvault", .version = "1132",
                   .settings = {{"api_url", cv.url() + "/"}, {"username", "backupadmin"}, {"password", "s3cr3t"}},
                   .lastCollectDate = commvault::WindowStart, .name = "cv-prod", .connectionId = "conn-cv",
                   .tenantId = "tenant-cv", .agentId = "AGENT-CV"});
  auto r = pass.Run();
  EXPECT_EQ(r.process.exitCode, 0) << r.process.err;
  EXPECT_NE(r.process.out.find("Operation: increment, Name: cv-prod, Tool: Commvault was processed successfully"),
            std::string::npos)
      << r.process.out;

  auto uploads = r.uploads;
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  auto want = commvault::ExpectedRecords();
  auto got = *uploads[0].file;
  // The policy name breaks ties between sessions with the same id, which std::sort would otherwise
  // leave in no fixed order.
  auto byId = [](const auto& a, const auto& b) { return std::tie(a.session_id, a.policy_name) < std::tie(b.session_id, b.policy_name); };
  std::vector<database::ExportJobSession> wantJobs, gotJobs = got.jobSessions;
  for (const auto& s : want.jobSessions) wantJobs.push_back(database::ExpectedRow(s));
  // Whole rows are compared, so the ids of the stored rows are cleared first; they say nothing
  // about the product's records.
  for (auto& g : gotJobs) g.id = 0;
  std::sort(wantJobs.begin(), wantJobs.end(), byId);
  std::sort(gotJobs.begin(), gotJobs.end(), byId);
  EXPECT_EQ(gotJobs, wantJobs);

  // Policies are compared as pairs of policy and asset name. A repeated pair counts, since both
  // vectors must have the same length.
  std::vector<std::pair<std::string, std::string>> wantPolicies, gotPolicies;
  for (const auto& p : want.policies) wantPolicies.emplace_back(p.PolicyName, p.AssetName);
  for (const auto& p : got.policies) gotPolicies.emplace_back(p.policy_name, p.asset_name);
  std::sort(wantPolicies.begin(), wantPolicies.end());
  std::sort(gotPolicies.begin(), gotPolicies.end());
  EXPECT_EQ(gotPolicies, wantPolicies);

  std::vector<std::string> wantRestores, gotRestores;
  // Session id, status and size are joined into one text to sort and compare by; no other field of
  // a restore is compared here.
  for (const auto& x : want.restores) wantRestores.push_back(x.SessionId + "|" + x.Status + "|" + x.Size);
  for (const auto& x : got.restoreEvidences) gotRestores.push_back(x.session_id + "|" + x.status + "|" + x.size);
  std::sort(wantRestores.begin(), wantRestores.end());
  std::sort(gotRestores.begin(), gotRestores.end());
  EXPECT_EQ(gotRestores, wantRestores);
  EXPECT_EQ(r.logReports.size(), 1u);
}
