// The Veeam Backup importer on SQL Server through the real import pass: the registry entry, the fake SQL driver
// standing in for SQL Server, the export file and the central-server stand-in.
#include <gtest/gtest.h>

#include "in_process_pass.h"
#include "support/imports/veeam/fixtures.h"

using namespace testsupport;

TEST(VeeamBackupPass, SqlServerUploadsPoliciesSessionsAndRestores) {
  InProcessPass pass(1714658400);  // 2024-05-02T14:00:00Z
  auto& central = pass.central;
  sql::FakeDatabase db;
  veeam::AddSqlServerRun(db);
  auto installed = db.Install();

  auto [ok, feedback] = pass.Run({.connectionId = "conn-veeam", .toolName = "Veeam Backup", .version = "12",
                                  .settings = {{"database_type", "mssql"}, {"database_host", "vbr.local"},
                                               {"database_port", "1433"}, {"database_name", "VeeamBackup"},
                                               {"database_authentication", "sql"}, {"username", "reader"},
                                               {"password", "p'w;d"}},
                                  .lastCollectDate = veeam::kStart, .name = "vbr", .agentId = "AGENT-V"});
  ASSERT_TRUE(ok) << feedback;
  EXPECT_TRUE(db.Refusals().empty());

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  const auto& file = *uploads[0].file;
  ASSERT_EQ(file.jobSessions.size(), 3u);
  EXPECT_EQ(file.policies.size(), 7u);
  ASSERT_EQ(file.restoreEvidences.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& s : file.jobSessions) ids.push_back(s.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s3"}));
  // The window reached the queries as the wall-clock texts of the collect date's own offset.
  bool sawWindow = false;
  for (const auto& q : db.Queries()) sawWindow |= q.find(std::string("rts.end_time >= '") + veeam::kStartText) != std::string::npos;
  EXPECT_TRUE(sawWindow);
  // The run succeeded; the warnings of the fixture's unreadable restore values make the log report status 2.
  EXPECT_EQ(central.LogReports().at(0)["status"], 2);
}
