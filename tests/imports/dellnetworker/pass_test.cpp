// One pass of the real agent (test build) against the central-server stand-in and the NetWorker stand-in: the
// decrypted upload holds the job sessions, policies and restores, the report the type and level warnings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/database/export_reader.h"
#include "support/imports/dellnetworker/product.h"
#include "support/imports/kit.h"

namespace {

using namespace testsupport;
namespace nw = testsupport::dellnetworker;
using ::testing::HasSubstr;

TEST(NetWorkerPass, DecryptedUploadHoldsTheRecords) {
  TrustTestCA trust;
  nw::Product p;
  p.Policies(R"({"protectionPolicies":[{"name":"Gold","workflows":[{"name":"VMs","protectionGroups":["pg1"],
      "actions":[{"name":"backup","actionSpecificData":{"backup":{"retentionPeriod":"1 Months"}}}]}]}]})");
  p.ProtectionGroup("pg1", R"({"name":"pg1","workItemType":"Client"})");
  p.Clients("pg1", {"host-a", "host-b"});
  // The window runs from the last collect date to the run's clock: the job list matches any window.
  p.Jobs({{.id = 1, .completionStatus = "Failed"},
          {.id = 2, .parent = 1, .root = 1},
          {.id = 5, .type = "snapshot job"},
          {.id = 6, .type = "clone job", .start = "2024-05-01T14:00:00Z", .end = "2024-05-01T14:30:00Z"}});
  p.Group(1, {{.id = 1, .type = "workflow job", .name = "Gold", .workflow = "VMs"},
              {.id = 3, .completionStatus = "Failed", .action = "backup", .host = "host-a", .level = "FULL",
               .message = "save set lost"}});
  p.SavingSessions(1, {{.saveSetId = "ss1"}});
  p.Backups("ss1", {{"ss1", 4, "KB"}});
  p.Instances("ss1", {{false, "2024-08-01T00:00:00Z"}});
  p.Group(6, {{.id = 6, .type = "clone job"}});
  p.JobSessions(6, {{.jobId = 6, .host = "host-b"}, {.jobId = 6, .mode = "Cloning", .size = {{700, "B"}}}});
  p.AnyWindowRestores({{.id = 40, .type = "recover job", .exitCode = 1}});
  p.RecoveringSessions(40, {{.mode = "Recovering", .size = {{3, "KB"}}}});
  p.Start();

  PassRunner pass({.tool = "Dell NetWorker", .version = "3", .settings = p.Settings(),
                   .lastCollectDate = "2024-05-01T10:00:00-03:00"});
  auto r = pass.Run();
  ASSERT_TRUE(r.Succeeded()) << r.process.out << r.process.err;
  auto file = r.File();
  ASSERT_TRUE(file);

  std::vector<utils::JobSession> want = {
      {"Gold|VMs|backup", "Failed", 1714569000, 1714569600, "4096", "1", "not_defined", 1722470400, "backup",
       R"([{"name":"host-a"}])", R"([{"date":"1714569600","error_code":"","message":"save set lost"}])"},
      {"Gold|VMs|backup", "Succeeded", 1714569000, 1714569600, "4096", "2", "not_defined", 1722470400, "backup",
       R"([{"name":"host-a"}])", ""},
      {"host-b", "Succeeded", 1714572000, 1714573800, "700", "6", "full", 1714573800, "copy", R"([{"name":"host-b"}])",
       ""},
  };
  std::vector<database::ExportJobSession> wantRows, gotRows = file->jobSessions;
  for (const auto& s : want) wantRows.push_back(database::ExpectedRow(s));
  for (auto& g : gotRows) g.id = 0;
  auto bySession = [](const auto& a, const auto& b) { return a.session_id < b.session_id; };
  std::sort(gotRows.begin(), gotRows.end(), bySession);
  EXPECT_EQ(gotRows, wantRows);

  std::vector<std::pair<std::string, std::string>> gotPolicies;
  for (const auto& x : file->policies) gotPolicies.emplace_back(x.policy_name, x.asset_name);
  EXPECT_EQ(gotPolicies, (std::vector<std::pair<std::string, std::string>>{{"Gold|VMs|backup", "host-a"},
                                                                            {"Gold|VMs|backup", "host-b"}}));

  std::vector<database::ExportRestoreEvidence> gotRestores = file->restoreEvidences;
  for (auto& g : gotRestores) g.id = 0;
  EXPECT_EQ(gotRestores, std::vector<database::ExportRestoreEvidence>{database::ExpectedRow(
                             utils::RestoreEvidence{"40", 1714569000, 1714569600, "Failed", "3072"})});

  ASSERT_EQ(r.logReports.size(), 1u);
  const std::string report = r.logReports[0].dump();
  EXPECT_THAT(report, HasSubstr("Job type not defined: snapshot job"));
  EXPECT_THAT(report, HasSubstr("Job level not defined: FULL"));
  EXPECT_EQ(report.find(nw::Password), std::string::npos);

  // Every request carried the Basic header of the settings, and the lists asked for the window's start.
  for (const auto& req : p.server().Requests()) {
    EXPECT_EQ(req.Header("Authorization"), "Basic YWRtaW5pc3RyYXRvcjpzM2NyOnQgcHc=") << req.target;
    if (req.path == std::string(nw::Root) + "jobs") {
      EXPECT_THAT(req.params.find("q")->second, ::testing::StartsWith("endTime:['2024-05-01T13:00:00Z' TO '"));
    }
  }
}

}  // namespace
