// SQL Server native backups through the real import pass: the registry entry, the fake SQL driver standing in
// for SQL Server, the export file and the central-server stand-in.
#include <gtest/gtest.h>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/fixture_test.h"
#include "in_process_pass.h"

using namespace testsupport;

TEST(SqlNativeBackupPass, UploadsBackupsFailuresAndRestores) {
  InProcessPass pass(1714606200);  // 2024-05-01T23:30:00Z: the window ends at 20:20 -03:00
  auto& central = pass.central;
  sql::FakeDatabase db;
  sqlNativeBackupV1::testdata::AddRun(db, "2024-05-01 08:00:00", "2024-05-01 20:20:00");
  auto installed = db.Install();

  auto [ok, feedback] = pass.Run({.connectionId = "conn-sql", .toolName = "SQL Native Backup", .version = "1",
                                  .settings = {{"database_host", "sql01.local"}, {"database_port", "1433"},
                                               {"database_authentication", "sql"}, {"username", "reader"},
                                               {"password", "p'w;d"}},
                                  .lastCollectDate = sqlNativeBackupV1::testdata::kStart, .name = "sql01",
                                  .agentId = "AGENT-S"});
  ASSERT_TRUE(ok) << feedback;

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  EXPECT_EQ(WithoutIds(uploads[0].file->jobSessions), ExpectedRows(sqlNativeBackupV1::testdata::ExpectedJobSessions()));
  ASSERT_EQ(uploads[0].file->restoreEvidences.size(), 1u);
  auto restore = uploads[0].file->restoreEvidences[0];
  restore.id = 0;
  EXPECT_EQ(restore, database::ExpectedRow(sqlNativeBackupV1::testdata::ExpectedRestores()[0]));
  // The window reached the queries only as quoted literals of the connection's zone.
  bool sawWindow = false;
  for (const auto& q : db.Queries())
    sawWindow |= q.find(sqlNativeBackupV1::testdata::kQueryStart) != std::string::npos;
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(central.LogReports().at(0)["status"], 1);
}

// A new connection's first run: the central server sends no last_collect_date, so the window starts at the zero
// time. The queries start at SQL Server's first datetime instead; the window, its report texts and last_updated
// keep the zero time.
TEST(SqlNativeBackupPass, AFirstRunWithoutACollectDateSucceeds) {
  InProcessPass pass(1714606200);  // 2024-05-01T23:30:00Z: the window ends at 23:20 UTC
  auto& central = pass.central;
  sql::FakeDatabase db;
  sqlNativeBackupV1::testdata::AddRun(db, "1753-01-01 00:00:00", "2024-05-01 23:20:00");
  auto installed = db.Install();

  auto [ok, feedback] = pass.Run({.connectionId = "conn-new", .toolName = "SQL Native Backup", .version = "1",
                                  .settings = {{"database_host", "sql01.local"}, {"database_port", "1433"},
                                               {"username", "reader"}, {"password", "pw"}},
                                  .name = "sql01", .agentId = "AGENT-N"});
  auto after = pass.Stored();
  ASSERT_TRUE(ok) << feedback;
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->LastUpdated, "0001-01-01 00:00:00");
  EXPECT_TRUE(db.Refusals().empty());
  auto q = db.Queries();
  ASSERT_EQ(q.size(), 5u);
  EXPECT_NE(q[0].find("bs.backup_finish_date >= '1753-01-01 00:00:00' AND bs.backup_finish_date <= "
                      "'2024-05-01 23:20:00'"),
            std::string::npos)
      << q[0];

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].startedAt, "0001-01-01 00:00:00");
  EXPECT_EQ(uploads[0].endedAt, "2024-05-01 23:20:00");
  ASSERT_EQ(central.LogReports().size(), 1u);
  EXPECT_EQ(central.LogReports()[0]["status"], 1);
}
