#include "repositories/repositories.h"

#include <gtest/gtest.h>

#include "support/support.h"
#include "variables/variables.h"

using namespace repositories;

namespace {
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before DBConnection, which derives the file's path from GPATH.
    variables::GPATH = dir_.path();
    auto db = DBConnection();
    ASSERT_TRUE(db);
    for (const auto& s : SchemaStatements()) ASSERT_TRUE(db->Exec(s));
    // AddToolSetting needs these rows, since it fails for a tool name that is not in the table.
    ASSERT_TRUE(db->Exec("INSERT INTO tools (name) VALUES ('NetBackup'), ('Commvault')"));
  }
  // GPATH is global; left set, it would point later code at this test's directory.
  void TearDown() override { variables::GPATH.clear(); }
  testsupport::TempDir dir_;
};
}  // namespace

TEST_F(StoreTest, ConnectionLifecycle) {
  auto none = GetToolSettings();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto id = AddToolSetting("srv-a", "tenant", "AGENT1", "conn-1", "Commvault", "1132", "");
  ASSERT_TRUE(id) << id.error().text();
  auto id2 = AddToolSetting("srv-b", "tenant", "AGENT2", "conn-2", "NetBackup", "104", "");
  ASSERT_TRUE(id2);

  auto row = GetToolSettingsById(*id);
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Name, "srv-a");
  EXPECT_EQ(row->Tool, "Commvault");
  EXPECT_EQ(row->Version, "1132");
  EXPECT_TRUE(row->IsActive);
  // "YYYY-MM-DD HH:MM:SS" has 19 characters: 10 for the date, a space and 8 for the time.
  EXPECT_EQ(row->LastUpdated.size(), 19u);

  ASSERT_TRUE(ChangeStatusToolSettingById(*id, false));
  ASSERT_TRUE(LastUpdatedChange(*id, "2024-05-01 13:45:10"));
  // Read back by connection id this time, so both lookups are covered and must lead to the same
  // row.
  row = GetToolSettingByConnectionId("conn-1");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->IsActive);
  EXPECT_EQ(row->LastUpdated, "2024-05-01 13:45:10");

  auto all = GetToolSettings();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].ConnectionId, "conn-2");

  // Missing ids change nothing and are no error.
  EXPECT_TRUE(ChangeStatusToolSettingById(999, true));
  EXPECT_TRUE(LastUpdatedChange(999, "x"));
  EXPECT_TRUE(RemoveToolSettingById(999));
  ASSERT_TRUE(RemoveToolSettingById(*id));
  auto gone = GetToolSettingByConnectionId("conn-1");
  ASSERT_FALSE(gone);
  // The kind is checked as well as the text, because it separates a missing row from a store
  // failure.
  EXPECT_TRUE(gone.error().is(utils::ErrorKind::NoRows));
  EXPECT_EQ(gone.error().text(), "sql: no rows in result set");
}

// The tool lookup fails before the insert, so the table must still be empty afterwards.
TEST_F(StoreTest, UnknownToolInsertsNothing) {
  auto id = AddToolSetting("srv", "t", "a", "c", "Nope", "1", "");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().is(utils::ErrorKind::NoRows));
  EXPECT_TRUE(GetToolSettings()->empty());
}

TEST_F(StoreTest, ValuesAreBoundNeverPasted) {
  // Pasted into the SQL text, this would close the string and drop the tools table. Bound as a
  // value it must come back unchanged, and the tools table must still answer.
  const std::string hostile = "x'); DROP TABLE tools; --";
  auto id = AddToolSetting(hostile, "t", "a", hostile, "Commvault", "1132", "");
  ASSERT_TRUE(id);
  EXPECT_EQ(GetToolSettingByConnectionId(hostile)->Name, hostile);
  EXPECT_TRUE(GetToolByName("Commvault"));
}

TEST_F(StoreTest, RunningTablesIgnoreDuplicatesAndOutliveConnections) {
  DataProtectorRunningSession s{0, "conn-1", "2024/05/01-1", "Daily", "BACKUP"};
  ASSERT_TRUE(AddDataProtectorRunningSession(s));
  // Same four fields as the row before, so this insert is ignored; the changed name below makes a
  // new row, hence two sessions in total.
  ASSERT_TRUE(AddDataProtectorRunningSession(s));
  s.SessionName = "Weekly";
  ASSERT_TRUE(AddDataProtectorRunningSession(s));
  auto sessions = GetDataProtectorRunningSessions("conn-1", "BACKUP");
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  // Same connection but another type: the result is a valid empty list, not an error.
  EXPECT_TRUE(GetDataProtectorRunningSessions("conn-1", "RESTORE")->empty());
  ASSERT_TRUE(DeleteDataProtectorRunningSession((*sessions)[0].Id));
  EXPECT_EQ(GetDataProtectorRunningSessions("conn-1", "BACKUP")->size(), 1u);

  ClumioRunningTask t{0, "conn-1", "task-9", "BACKUP"};
  ASSERT_TRUE(AddClumioRunningTask(t));
  ASSERT_TRUE(AddClumioRunningTask(t));
  auto tasks = GetClumioRunningTasks("conn-1", "BACKUP");
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].TaskId, "task-9");
  EXPECT_TRUE(DeleteClumioRunningTask(12345));

  auto id = AddToolSetting("srv", "t", "a", "conn-1", "Commvault", "1132", "");
  ASSERT_TRUE(RemoveToolSettingById(*id));
  // The task belongs to conn-1, whose connection row was just removed, and it must still be there.
  EXPECT_EQ(GetClumioRunningTasks("conn-1", "BACKUP")->size(), 1u);
}

TEST_F(StoreTest, WaitsForAFileLockedByAnotherProcess) {
  // A second real process holds a write lock for ~1 s; our insert waits for it instead of failing.
  std::string script = "BEGIN EXCLUSIVE; INSERT INTO tools (name) VALUES ('held');\n.shell sleep 1\nCOMMIT;\n";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* p = popen(("sqlite3 " + DatabasePath()).c_str(), "w");
    fputs(script.c_str(), p);
    // _exit ends the child at once, without the exit handlers and buffer flushes it inherited from
    // the test process.
    _exit(pclose(p) == 0 ? 0 : 1);
  }
  // Give the other process time to take the lock.
  for (int i = 0; i < 100; ++i) {
    auto db = DBConnection();
    // Replaces the 5-second wait with none, so the probe below fails at once when the lock is
    // held.
    sqlite3_busy_timeout(db->raw(), 0);
    // Failure is the signal wanted here: the other process now holds the lock.
    if (!db->Exec("BEGIN IMMEDIATE; ")) break;
    // The probe got the lock itself and must give it back, or the child could not take it.
    db->Exec("ROLLBACK");
    // 100 rounds of 10 ms give the child about one second to start.
    usleep(10000);
  }
  // The lock lasts about 1 s and the store's handles wait up to 5 s, so the insert should get
  // through.
  auto id = AddToolSetting("srv", "t", "a", "conn-locked", "Commvault", "1132", "");
  EXPECT_TRUE(id) << id.error().text();
  int status = 0;
  // Collects the child and its exit code; 0 means that sqlite3 ran the script and ended normally.
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Shows that the child's transaction was committed too, so neither writer lost its row.
  EXPECT_TRUE(GetToolByName("held"));
}
