#include "imports/azureBackup/azureBackupV1/execute.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/azureBackup/azureBackupV1/api/client.h"
#include "imports/registry.h"
#include "support/imports/azureBackup/product.h"
#include "support/imports/kit.h"

namespace azureBackupV1 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testsupport::azureBackup;
using P = std::pair<std::string, std::string>;

// Three resource groups (one without vaults), three vaults, and jobs for every rule of the run.
void Mount(Product& p) {
  p.Groups({"rg-1", "rg-2", "rg-3"});
  p.Vaults("rg-1", {"v-1", "v-2"});
  p.Vaults("rg-2", {"v-3"});
  p.Vaults("rg-3", {});
  p.Items("rg-1", "v-1",
          {ProtectedItem("vm-01", "DailyVM"),
           ProtectedItem("C:\\\\", "", "/subscriptions/sub-1/resourceGroups/rg-1/backupPolicies/Files", "host1")});
  p.Items("rg-1", "v-2", {ProtectedItem("vm-02", "DefaultPolicy")});
  p.Items("rg-2", "v-3", {ProtectedItem("vm-03", "DefaultPolicy")});
  p.Policies("rg-1", "v-1", {DailyPolicy("DailyVM", 30), DailyPolicy("Files", 7)});
  p.Policies("rg-1", "v-2", {DailyPolicy("DefaultPolicy", 14)});
  p.Policies("rg-2", "v-3", {DailyPolicy("DefaultPolicy", 14), DailyPolicy("Unused", 1)});

  p.Jobs("rg-1", "v-1", "Backup",
         {Job("j-1", "vm-01", "Completed", "2024-10-01T13:00:00Z", "2024-10-01T13:10:00Z"),
          Job("j-2", "vm-01", "InProgress", "2024-10-01T14:00:00Z", ""),
          // Its detail is gone and vm-02 is known in another vault: a failure record.
          Job("j-3", "vm-02", "Completed", "2024-10-01T15:00:00Z", "2024-10-01T15:05:00Z")});
  p.Detail("rg-1", "v-1", "j-1",
           Detail("j-1", "vm-01", "Completed", "2024-10-01T13:00:00.5Z", "2024-10-01T13:10:00Z",
                  R"({"Backup Type":"Incremental","Backup Size":"1.5 GB"})"));
  p.Detail("rg-1", "v-1", "j-2", Detail("j-2", "vm-01", "InProgress", "2024-10-01T14:00:00Z", "", "{}"));
  p.DetailGone("rg-1", "v-1", "j-3");
  // Gone, and nothing of that name is protected: dropped.
  p.Jobs("rg-1", "v-2", "Backup", {Job("j-4", "vm-deleted", "Failed", "2024-10-01T16:00:00Z", "")});
  p.DetailGone("rg-1", "v-2", "j-4");
  p.Jobs("rg-2", "v-3", "Backup", {Job("j-5", "vm-03", "Failed", "2024-10-01T17:00:00Z", "2024-10-01T17:01:00Z")});
  p.Detail("rg-2", "v-3", "j-5",
           Detail("j-5", "vm-03", "Failed", "2024-10-01T17:00:00Z", "2024-10-01T17:01:00Z", R"({"Backup Type":"Full"})",
                  R"([{"errorCode":100,"errorString":"snapshot failed"}])"));

  p.Jobs("rg-2", "v-3", "Restore", {Job("r-1", "vm-03", "Completed", "2024-10-01T18:00:00Z", "2024-10-01T18:30:00Z")});
  p.Detail("rg-2", "v-3", "r-1",
           Detail("r-1", "vm-03", "Completed", "2024-10-01T18:00:00Z", "2024-10-01T18:30:00Z",
                  R"j({"Data Transferred (in MB)":"2"})j"));
}

class AzureExecute : public testsupport::ImporterTest {
 protected:
  void TearDown() override {
    api::SetEndpointsForTest(nullptr, nullptr);
    ImporterTest::TearDown();
  }
  utils::Status Run(Product& p, testsupport::SendRecorder& rec, const std::string& start = WindowStart) {
    p.Start();
    api::SetEndpointsForTest(p.url().c_str(), p.url().c_str());
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = Settings();
    auto ex = imports::FindExecutor("Azure Backup", "1");
    EXPECT_NE(ex, nullptr);
    return ex->Execute({}, params, start, WindowEnd, utils::Zone::Fixed(7200), rec.Callback());
  }
  testsupport::FakeClock clock{1727870400};
};

TEST_F(AzureExecute, OneRunReadsTheVaultTreePoliciesJobsAndRestores) {
  Product p;
  Mount(p);
  testsupport::SendRecorder send;
  auto st = Run(p, send);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);

  std::vector<P> pairs;
  for (const auto& x : send.policies) pairs.emplace_back(x.PolicyName, x.AssetName);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_THAT(pairs, ElementsAre(P{"DailyVM", "vm-01"}, P{"DefaultPolicy", "vm-02"}, P{"DefaultPolicy", "vm-03"},
                                 P{"Files", "host1"}, P{"Unused", ""}));

  ASSERT_EQ(send.sessions.size(), 3u);
  const auto& s = send.sessions;
  EXPECT_EQ(s[0].SessionId, "j-1");
  EXPECT_EQ(s[0].PolicyName, "DailyVM");
  EXPECT_EQ(s[0].StartTime, 1727787600);
  EXPECT_EQ(s[0].ExpirationAt, 1727787600 + 30 * 86400);
  EXPECT_EQ(s[0].Size, "1610612736");
  EXPECT_EQ(s[0].Level, "incremental");
  EXPECT_EQ(s[0].Logs, "[]");
  EXPECT_EQ(s[1].SessionId, "j-3");
  EXPECT_EQ(s[1].Status, "Failed");
  EXPECT_EQ(s[1].PolicyName, "vm-02");
  EXPECT_EQ(s[1].Size, "0");
  EXPECT_EQ(s[1].Level, "full");
  EXPECT_EQ(s[1].ExpirationAt, 0);
  EXPECT_THAT(s[1].Logs, HasSubstr(R"("error_code":"808124")"));
  EXPECT_EQ(s[2].SessionId, "j-5");
  EXPECT_EQ(s[2].PolicyName, "DefaultPolicy");
  EXPECT_EQ(s[2].ExpirationAt, 1727802000 + 14 * 86400);
  EXPECT_EQ(s[2].Logs, R"([{"date":"1727802060","error_code":"100","message":"snapshot failed"}])");
  EXPECT_EQ(s[2].Assets, R"([{"name":"vm-03"}])");

  ASSERT_EQ(send.restores.size(), 1u);
  EXPECT_EQ(send.restores[0].SessionId, "r-1");
  EXPECT_EQ(send.restores[0].Status, "Completed");
  EXPECT_EQ(send.restores[0].Size, "2097152");
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
  EXPECT_TRUE(Warnings().empty());

  // One request per vault and list; the window in UTC in the filter; one detail request per job in its vault.
  const std::vector<std::string> vaults = {VaultPath("rg-1", "v-1"), VaultPath("rg-1", "v-2"),
                                           VaultPath("rg-2", "v-3")};
  EXPECT_EQ(p.Tokens(), 1u);
  EXPECT_EQ(p.Count(std::string(Sub) + "/resourceGroups"), 1u);
  for (const auto* g : {"rg-1", "rg-2", "rg-3"})
    EXPECT_EQ(p.Count(std::string(Sub) + "/resourceGroups/" + g + "/providers/Microsoft.RecoveryServices/vaults"), 1u);
  std::vector<std::string> filters;
  for (const auto& v : vaults) {
    EXPECT_EQ(p.Count(v + "/backupProtectedItems"), 1u) << v;
    EXPECT_EQ(p.Count(v + "/backupPolicies"), 1u) << v;
    EXPECT_EQ(p.Count(v + "/backupJobs"), 2u) << v;
  }
  for (const auto& r : p.server().Requests())
    if (r.path.ends_with("/backupJobs")) filters.push_back(r.params.find("$filter")->second);
  ASSERT_EQ(filters.size(), 6u);
  EXPECT_EQ(filters[0], api::JobFilter(FilterStart, FilterEnd, "Backup"));
  EXPECT_EQ(filters[5], api::JobFilter(FilterStart, FilterEnd, "Restore"));
  for (const auto* j : {"j-1", "j-2", "j-3"}) EXPECT_EQ(p.Count(vaults[0] + "/backupJobs/" + j), 1u) << j;
  EXPECT_EQ(p.Count(vaults[1] + "/backupJobs/j-4"), 1u);
  EXPECT_EQ(p.Count(vaults[2] + "/backupJobs/j-5"), 1u);
}

TEST_F(AzureExecute, EmptySubscriptions) {
  struct Case {
    const char* name;
    std::function<void(Product&)> mount;
    size_t vaultLists;
  } cases[] = {
      {"no resource groups", [](Product&) {}, 0},
      {"groups without vaults", [](Product& x) {
         x.Groups({"rg-1", "rg-2"});
         x.Vaults("rg-1", {});
         x.Vaults("rg-2", {});
       }, 2},
  };
  for (const auto& c : cases) {
    Product p;
    c.mount(p);
    testsupport::SendRecorder send;
    auto st = Run(p, send);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(send.calls, 1) << c.name;
    EXPECT_TRUE(send.sessions.empty() && send.policies.empty() && send.restores.empty()) << c.name;
    size_t lists = 0, below = 0;
    for (const auto& r : p.server().Requests()) {
      if (r.path.ends_with("/vaults")) ++lists;
      if (r.path.find("/vaults/") != std::string::npos) ++below;
    }
    EXPECT_EQ(lists, c.vaultLists) << c.name;
    EXPECT_EQ(below, 0u) << c.name;
  }
}

TEST_F(AzureExecute, FailuresEndTheRunWithNothingSent) {
  struct Case {
    const char* name;
    std::function<void(Product&)> fault;
    const char* want;
    const char* start = WindowStart;
  } cases[] = {
      {"window start not RFC 3339", nullptr, "as RFC 3339", "2024-10-01 14:05:09"},
      {"token refused",
       [](Product& x) {
         x.server().Route("POST", TokenPath, {.status = 400, .body = R"({"error":"invalid_request","error_description":"no"})"});
       },
       "error message: no and error: invalid_request"},
      {"vault list refused",
       [](Product& x) {
         x.server().Route("GET", std::string(Sub) + "/resourceGroups/rg-2/providers/Microsoft.RecoveryServices/vaults",
                          {.status = 403, .body = "AuthorizationFailed"});
       },
       "request error: AuthorizationFailed\n Status: 403 Forbidden"},
      {"protected items not JSON", [](Product& x) { x.server().Route("GET", VaultPath("rg-2", "v-3") + "/backupProtectedItems", {.body = "<html>"}); },
       "Path: imports/azureBackup/azureBackupV1"},
      {"policies of another shape", [](Product& x) { x.Policies("rg-1", "v-2", {R"({"name":7})"}); }, "name"},
      {"job list refused",
       [](Product& x) { x.server().Route("GET", VaultPath("rg-1", "v-2") + "/backupJobs", {.status = 500, .body = "down"}, JobQuery("Restore")); },
       "request error: down"},
      {"job detail refused otherwise", [](Product& x) { x.Detail("rg-1", "v-1", "j-1", R"({"error":{"code":"InternalError"}})", 500); },
       "InternalError"},
      {"job detail not JSON", [](Product& x) { x.Detail("rg-1", "v-1", "j-1", "{"); }, "parse error"},
      {"size of another form",
       [](Product& x) {
         x.Detail("rg-2", "v-3", "j-5", Detail("j-5", "vm-03", "Failed", "2024-10-01T17:00:00Z", "", R"({"Backup Size":"1,5 GB"})"));
       },
       "Inválid format for size: 1,5 GB"},
      {"a restore time that does not parse",
       [](Product& x) { x.Detail("rg-2", "v-3", "r-1", Detail("r-1", "vm-03", "Completed", "soon", "", "{}")); }, "soon"},
  };
  for (const auto& c : cases) {
    Product p;
    Mount(p);
    if (c.fault) c.fault(p);
    testsupport::SendRecorder rec;
    auto st = Run(p, rec, c.start);
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
    EXPECT_EQ(rec.calls, 0) << c.name;
    if (!c.fault) {
      EXPECT_TRUE(p.server().Requests().empty()) << c.name;
    }
  }
}

TEST_F(AzureExecute, AJobWhoseDetailIsGoneIsReportedOnceWhenItsAssetIsProtected) {
  struct Case {
    const char* name;
    std::vector<std::string> itemsV1, itemsV2;
    size_t want;
  } cases[] = {
      {"asset in both vaults", {ProtectedItem("vm-01", "P")}, {ProtectedItem("vm-01", "P")}, 1},
      {"asset in the other vault only", {}, {ProtectedItem("vm-01", "P")}, 1},
      {"asset without a policy", {ProtectedItem("vm-01", "")}, {}, 0},
      {"asset unknown", {ProtectedItem("vm-02", "P")}, {}, 0},
  };
  for (const auto& c : cases) {
    Product p;
    p.Groups({"rg-1"});
    p.Vaults("rg-1", {"v-1", "v-2"});
    p.Items("rg-1", "v-1", c.itemsV1);
    p.Items("rg-1", "v-2", c.itemsV2);
    p.Jobs("rg-1", "v-1", "Backup", {Job("j-1", "vm-01", "Completed", "2024-10-01T13:00:00Z", "")});
    p.DetailGone("rg-1", "v-1", "j-1");
    testsupport::SendRecorder send;
    auto st = Run(p, send);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    ASSERT_EQ(send.sessions.size(), c.want) << c.name;
    if (c.want) {
      EXPECT_EQ(send.sessions[0].Status, "Failed") << c.name;
      EXPECT_EQ(send.sessions[0].EndTime, send.sessions[0].StartTime) << c.name;
    }
  }
}

TEST_F(AzureExecute, TheSendCallbacksErrorIsReturnedAsItIs) {
  Product p;
  Mount(p);
  testsupport::SendRecorder rec;
  rec.reply = utils::Fail(utils::Error::WithStatus("upload refused", 403));
  auto st = Run(p, rec);
  ASSERT_FALSE(st);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(st.error().status(), 403);
}

TEST_F(AzureExecute, EveryRunStartsAfreshWithItsOwnToken) {
  Product first;
  Mount(first);
  testsupport::SendRecorder one;
  ASSERT_TRUE(Run(first, one));
  Product second;  // the same subscription, now empty, and another token
  second.server().Route("POST", TokenPath, {.body = Token("tok-2")});
  testsupport::SendRecorder two;
  ASSERT_TRUE(Run(second, two));
  EXPECT_FALSE(one.sessions.empty());
  EXPECT_TRUE(two.sessions.empty() && two.policies.empty() && two.restores.empty());
  EXPECT_EQ(second.Tokens(), 1u);
  for (const auto& r : second.server().Requests())
    if (r.method == "GET") {
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok-2");
    }
}

TEST(AzurePass, TheCentralServerReceivesTheRecords) {
  testsupport::TrustTestCA trust;
  Product p;
  p.server().Route("POST", TokenPath, {.body = Token("eyJ0eXAiOiJKV1Qi.access-token-of-the-pass")});
  p.Groups({"rg-1"});
  p.Vaults("rg-1", {"v-1"});
  p.Items("rg-1", "v-1", {ProtectedItem("vm-01", "DailyVM")});
  p.Policies("rg-1", "v-1", {DailyPolicy("DailyVM", 30)});
  // The window the agent asks for: 2024-10-01T00:00:00Z until ten minutes before now.
  p.server().Route("GET", VaultPath("rg-1", "v-1") + "/backupJobs",
                   {.body = List({Job("j-1", "vm-01", "Completed", "2024-10-01T13:00:00Z", "2024-10-01T13:10:00Z")})});
  p.Detail("rg-1", "v-1", "j-1",
           Detail("j-1", "vm-01", "Completed", "2024-10-01T13:00:00Z", "2024-10-01T13:10:00Z",
                  R"({"Backup Type":"Full","Backup Size":"10 MB"})"));
  p.Start();
  testsupport::PassRunner pass(
      {.tool = "Azure Backup", .version = "1", .settings = Settings(), .lastCollectDate = "2024-10-01T00:00:00Z"});
  const std::vector<std::string> env = {"QUENMAR_AZURE_LOGIN_URL=" + p.url() + "/",
                                        "QUENMAR_AZURE_MANAGEMENT_URL=" + p.url()};
  auto r = pass.Run(120, env);
  EXPECT_TRUE(r.Succeeded()) << r.process.out;
  auto file = r.File();
  ASSERT_TRUE(file);
  // The job list answers both operations with the same job: one job session and one restore.
  ASSERT_EQ(file->jobSessions.size(), 1u);
  EXPECT_EQ(file->jobSessions[0].session_id, "j-1");
  EXPECT_EQ(file->jobSessions[0].policy_name, "DailyVM");
  EXPECT_EQ(file->jobSessions[0].size, "10485760");
  EXPECT_EQ(file->jobSessions[0].assets, R"([{"name":"vm-01"}])");
  ASSERT_EQ(file->policies.size(), 1u);
  EXPECT_EQ(file->policies[0].asset_name, "vm-01");
  ASSERT_EQ(file->restoreEvidences.size(), 1u);
  EXPECT_EQ(file->restoreEvidences[0].session_id, "j-1");
  auto reqs = p.server().Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].path, TokenPath);
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer eyJ0eXAiOiJKV1Qi.access-token-of-the-pass");
  EXPECT_THAT(reqs[0].body, HasSubstr("scope=" + http::QueryEscape(p.url() + "/.default")));

  // A refused upload fails the connection with the upload's error.
  pass.central().Script(testsupport::CentralCall::Inventory, 401, R"({"message":"unauthorized"})");
  auto refused = pass.Run(120, env);
  EXPECT_FALSE(refused.Succeeded()) << refused.process.out;
  ASSERT_EQ(refused.logReports.size(), 1u);
  EXPECT_EQ(refused.logReports[0]["status"], 2);
  EXPECT_THAT(refused.logReports[0].dump(), HasSubstr("Tool: Azure Backup, Error: unauthorized"));

  // Neither the client secret nor the access token is left in the output, the reports or any file of the pass.
  std::vector<std::string> texts = {r.process.out, r.process.err, refused.process.out, refused.process.err};
  for (const auto& rep : r.logReports) texts.push_back(rep.dump());
  for (const auto& rep : refused.logReports) texts.push_back(rep.dump());
  for (const auto& f : std::filesystem::recursive_directory_iterator(pass.dir().path()))
    if (f.is_regular_file()) {
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      texts.push_back(all.str());
    }
  for (const auto& t : texts) {
    EXPECT_THAT(t, Not(HasSubstr("s3cr:et")));
    EXPECT_THAT(t, Not(HasSubstr("access-token-of-the-pass")));
  }
}

TEST(AzurePass, OnlyTheTestBuildReadsTheAddressVariables) {
  const std::string shipped = testsupport::BuiltProgram("quenmar");
  if (!std::filesystem::exists(shipped)) GTEST_SKIP() << "the shipped agent is not built";
  std::ifstream in(shipped, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str().find("QUENMAR_AZURE_"), std::string::npos);
  std::ifstream fixture(testsupport::BuiltProgram("quenmar_fixture"), std::ios::binary);
  std::stringstream f;
  f << fixture.rdbuf();
  EXPECT_NE(f.str().find("QUENMAR_AZURE_MANAGEMENT_URL"), std::string::npos);
}

}  // namespace
}  // namespace azureBackupV1
