// One import pass of the real agent against the central-server stand-in and the provider stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/imports/kit.h"
#include "support/imports/oracleBackup/fixtures.h"

namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace oci = testsupport::oci;

TEST(OciPass, ThePassUploadsTheTenancysRecordsAndNoRestores) {
  testsupport::TrustTestCA trust;
  oci::Product p("pkcs8_encrypted.pem", oci::Passphrase);
  oci::Mount(p);
  p.Start();
  testsupport::PassRunner pass({.tool = "Oracle Cloud Infrastructure", .version = "1", .settings = p.Settings(),
                                .lastCollectDate = "2024-05-01T00:00:00Z"});
  auto r = pass.Run(120, {"QUENMAR_OCI_ENDPOINT=" + p.url()});
  EXPECT_TRUE(r.Succeeded()) << r.process.out;
  // No request was refused, so the encrypted key was opened and used for signing in the agent too.
  EXPECT_THAT(p.Rejected(), IsEmpty());
  auto file = r.File();
  ASSERT_TRUE(file);
  std::vector<std::string> ids;
  for (const auto& s : file->jobSessions) ids.push_back(s.session_id);
  // The window runs to now: the backup at 2024-05-02T00:00:00Z is inside it this time.
  EXPECT_THAT(ids, UnorderedElementsAre("vb-1", "vb-2", "vb-4", "vb-5", "bb-1", "dbb-1", "my-1", "pg-1", "os-1"));
  // There is one record for each pair of policy and asset, so a policy that covers two assets
  // appears twice. The name carries the policy's id in brackets.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& x : file->policies) pairs.emplace_back(x.policy_name, x.asset_name);
  EXPECT_THAT(pairs, UnorderedElementsAre(std::pair<std::string, std::string>{"Daily (ocid1.policy.daily)", "data-vol"},
                                          std::pair<std::string, std::string>{"gold (ocid1.policy.gold)", "gone-vol"},
                                          std::pair<std::string, std::string>{"Protect (ocid1.pp.1)", "sales"},
                                          std::pair<std::string, std::string>{"Protect (ocid1.pp.1)", "ocid1.database.2"}));
  EXPECT_THAT(file->restoreEvidences, IsEmpty());
  // Looked up by id because the order of the uploaded sessions is not fixed.
  auto it = std::find_if(file->jobSessions.begin(), file->jobSessions.end(),
                         [](const auto& s) { return s.session_id == "dbb-1"; });
  ASSERT_NE(it, file->jobSessions.end());
  EXPECT_EQ(it->policy_name, "Protect (ocid1.pp.1)");
  // Compared as text, so spacing and key order count as well.
  EXPECT_EQ(it->assets, R"([{"name":"sales"}])");
}

}  // namespace
