// Backup Exec through the real import pass: the registry entry, the fake SQL driver standing in for its catalogue
// database on SQL Server, the export file and the central-server stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "in_process_pass.h"
#include "support/imports/backupExec/fixtures.h"

using namespace testsupport;

TEST(BackupExecPass, UploadsJobSessionsPoliciesAndRestores) {
  InProcessPass pass(1714590000);  // 2024-05-01T19:00:00Z
  auto& central = pass.central;
  sql::FakeDatabase db;
  backupExec::AddRun(db);
  auto installed = db.Install();

  auto [ok, feedback] =
      pass.Run({.connectionId = "conn-be", .toolName = "Backup Exec", .version = "24",
                .settings = {{"database_instance", "BKUPEXEC"}, {"database_host", "be01.local"},
                             {"database_port", "1433"}, {"database_name", "BEDB"},
                             {"database_authentication", "windows"}, {"username", "CORP\\reader"},
                             {"password", "p'w;d"}},
                .lastCollectDate = backupExec::kStart, .name = "be01", .agentId = "AGENT-BE"});
  ASSERT_TRUE(ok) << feedback;
  EXPECT_TRUE(db.Refusals().empty());

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  const auto& file = *uploads[0].file;
  EXPECT_EQ(WithoutIds(file.jobSessions), ExpectedRows(backupExec::ExpectedJobSessions()));
  EXPECT_EQ(WithoutIds(file.policies), ExpectedRows(backupExec::ExpectedPolicies()));
  EXPECT_EQ(WithoutIds(file.restoreEvidences), ExpectedRows(backupExec::ExpectedRestores()));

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
