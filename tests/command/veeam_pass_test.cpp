// The Veeam Backup importer on SQL Server through the real import pass: the registry entry, the fake SQL driver
// standing in for SQL Server, the export file and the central-server stand-in.
#include <gtest/gtest.h>

#include "command/increment/increment.h"
#include "repositories/repositories.h"
#include "setup/setup.h"
#include "support/http/central_server.h"
#include "support/imports/veeam/fixtures.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

TEST(VeeamBackupPass, SqlServerUploadsPoliciesSessionsAndRestores) {
  TempDir dir;
  TrustTestCA trust;
  variables::GPATH = dir.path();
  variables::GMode = "increment";
  variables::SigningSecret = variables::build::signingSecret;
  setup::SetupDatabase();
  FakeClock clock(1714658400);  // 2024-05-02T14:00:00Z

  sql::FakeDatabase db;
  veeam::AddSqlServerRun(db);
  auto installed = db.Install();

  CentralServer central(variables::build::signingSecret);
  central.AddConnection({.connectionId = "conn-veeam", .tenantId = "tenant-1", .toolName = "Veeam Backup",
                         .settings = {{"database_type", "mssql"}, {"database_host", "vbr.local"},
                                      {"database_port", "1433"}, {"database_name", "VeeamBackup"},
                                      {"database_authentication", "sql"}, {"username", "reader"},
                                      {"password", "p'w;d"}},
                         .lastCollectDate = veeam::kStart});
  central.Start();
  variables::GUrl = central.url();
  auto id = repositories::AddToolSetting("vbr", "tenant-1", "AGENT-V", "conn-veeam", "Veeam Backup", "12", "");
  ASSERT_TRUE(id);

  auto [ok, feedback] = increment::Process(*repositories::GetToolSettingsById(*id), true);
  variables::GPATH.clear();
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
