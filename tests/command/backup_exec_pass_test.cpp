// Backup Exec through the real import pass: the registry entry, the fake SQL driver standing in for its catalogue
// database on SQL Server, the export file and the central-server stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/increment/increment.h"
#include "repositories/repositories.h"
#include "setup/setup.h"
#include "support/http/central_server.h"
#include "support/imports/backupExec/fixtures.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

TEST(BackupExecPass, UploadsJobSessionsPoliciesAndRestores) {
  TempDir dir;
  TrustTestCA trust;
  variables::GPATH = dir.path();
  variables::GMode = "increment";
  variables::SigningSecret = variables::build::signingSecret;
  setup::SetupDatabase();
  FakeClock clock(1714590000);  // 2024-05-01T19:00:00Z

  sql::FakeDatabase db;
  backupExec::AddRun(db);
  auto installed = db.Install();

  CentralServer central(variables::build::signingSecret);
  central.AddConnection({.connectionId = "conn-be", .tenantId = "tenant-1", .toolName = "Backup Exec",
                         .settings = {{"database_instance", "BKUPEXEC"}, {"database_host", "be01.local"},
                                      {"database_port", "1433"}, {"database_name", "BEDB"},
                                      {"database_authentication", "windows"}, {"username", "CORP\\reader"},
                                      {"password", "p'w;d"}},
                         .lastCollectDate = backupExec::kStart});
  central.Start();
  variables::GUrl = central.url();
  auto id = repositories::AddToolSetting("be01", "tenant-1", "AGENT-BE", "conn-be", "Backup Exec", "24", "");
  ASSERT_TRUE(id);

  auto [ok, feedback] = increment::Process(*repositories::GetToolSettingsById(*id), true);
  variables::GPATH.clear();
  ASSERT_TRUE(ok) << feedback;
  EXPECT_TRUE(db.Refusals().empty());

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  const auto& file = *uploads[0].file;

  std::vector<database::ExportJobSession> sessions;
  for (const auto& s : backupExec::ExpectedJobSessions()) sessions.push_back(database::ExpectedRow(s));
  auto gotSessions = file.jobSessions;
  for (auto& g : gotSessions) g.id = 0;
  EXPECT_EQ(gotSessions, sessions);

  std::vector<database::ExportPolicy> policies;
  for (const auto& p : backupExec::ExpectedPolicies()) policies.push_back(database::ExpectedRow(p));
  auto gotPolicies = file.policies;
  for (auto& g : gotPolicies) g.id = 0;
  EXPECT_EQ(gotPolicies, policies);

  std::vector<database::ExportRestoreEvidence> restores;
  for (const auto& r : backupExec::ExpectedRestores()) restores.push_back(database::ExpectedRow(r));
  auto gotRestores = file.restoreEvidences;
  for (auto& g : gotRestores) g.id = 0;
  EXPECT_EQ(gotRestores, restores);

  // The window reached the queries only as quoted literals in the offset of its start.
  auto q = db.Queries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_NE(q[1].find("jhs.EndTime >= '" + backupExec::kQueryStart + "' AND jhs.EndTime < '2024-05-01 15:50:00'"),
            std::string::npos)
      << q[1];
  // The run succeeded; its warning on the level outside the table makes the report's status 2, as every warning does.
  ASSERT_EQ(central.LogReports().size(), 1u);
  const nlohmann::json report = central.LogReports()[0];
  EXPECT_EQ(report["status"], 2) << report.dump();
  std::vector<std::string> messages;
  for (const auto& m : report["messages"]) messages.push_back(m["message"].get<std::string>());
  EXPECT_THAT(messages, ::testing::IsSupersetOf({"Processing policies...", "Processing job sessions...",
                                                 "Job level not defined: Differential.", "Processing restores...",
                                                 "Operation: increment, Name: be01, Tool: Backup Exec was processed "
                                                 "successfully"}));
}
