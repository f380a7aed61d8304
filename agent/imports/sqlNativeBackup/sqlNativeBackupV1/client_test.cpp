/*
 * Checks the client against a fake database that answers queries by substring or exact text and
 * records what was run. The tests cover the query texts and their order, the records built from
 * the rows, the choice of server name, and the errors for unreadable rows, failing queries and a
 * refused connection. GetClient connects to whichever fake is installed, so a test that needs its
 * own answers installs a second one before it calls Connect.
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/fixture_test.h"

namespace sqlNativeBackupV1 {
namespace {

using testsupport::sql::FakeDatabase;
using testsupport::sql::FakeResult;
using ::testing::HasSubstr;
using ::testing::Not;

// The window in query form, as ToQueryDate would deliver it; the client does no date conversion on
// its bounds.
const std::string kS = "2024-05-01 08:00:00", kE = "2024-05-01 18:00:00";

// Installs a fake database and the run's time zone around each test.
class SqlNativeClient : public ::testing::Test {
 protected:
  // Execute normally sets location; these tests call the client directly, so they must set it
  // themselves before error-log times are converted.
  void SetUp() override { location = testdata::Zone(); }
  // The variable outlives the test, so it is reset to keep the zone from reaching other tests in
  // the same program.
  void TearDown() override { location = utils::Zone(); }

  // Uses EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
  std::unique_ptr<Client> Connect() {
    auto c = GetClient(Config{});
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }

  FakeDatabase db;
  // Declared after db, so it is destroyed first, while the database it refers to still exists.
  FakeDatabase::Installed installed = db.Install();
};

// Follows one full reading: five queries in a fixed order, then the five backups and one restore
// made from their rows.
TEST_F(SqlNativeClient, QueriesCarryTheWindowBoundsAndRunTheErrorLogSearchesInOrder) {
  testdata::AddRun(db);
  auto client = Connect();
  auto backups = client->GetBackups(kS, kE);
  ASSERT_TRUE(backups) << backups.error().text();
  auto restores = client->GetRestores(kS, kE);
  ASSERT_TRUE(restores) << restores.error().text();

  auto q = db.Queries();
  // Four queries belong to GetBackups (sets, server name, two searches) and one to GetRestores.
  // This is an ASSERT because the indexes below depend on it.
  ASSERT_EQ(q.size(), 5u);
  EXPECT_THAT(q[0], HasSubstr("FROM msdb.dbo.backupset bs"));
  // Both ends of the window are included.
  EXPECT_THAT(q[0], HasSubstr("bs.backup_finish_date >= '2024-05-01 08:00:00'"));
  EXPECT_THAT(q[0], HasSubstr("bs.backup_finish_date <= '2024-05-01 18:00:00'"));
  EXPECT_EQ(q[1], "SELECT @@SERVERNAME;");
  // The full text is compared, so the N prefix, the null and the order of the bounds are all fixed
  // here.
  EXPECT_EQ(q[2], "SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'Backup failed', null, '2024-05-01 08:00:00', "
                  "'2024-05-01 18:00:00';");
  EXPECT_EQ(q[3], "SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'Backup não conclui', null, "
                  "'2024-05-01 08:00:00', '2024-05-01 18:00:00';");
  EXPECT_THAT(q[4], HasSubstr("FROM msdb.dbo.restorehistory rh"));
  EXPECT_THAT(q[4], HasSubstr("rh.restore_date >= '2024-05-01 08:00:00'"));
  EXPECT_THAT(q[4], HasSubstr("rh.restore_date <= '2024-05-01 18:00:00'"));
  // Queries 0 and 4 are the two that convert dates to Unix seconds.
  for (size_t i : {0u, 4u}) {
    EXPECT_TRUE(q[i].starts_with("SET LANGUAGE English; SELECT ")) << q[i];
    // Unix seconds stay 64-bit past 2038: never a bare DATEDIFF(SECOND) from 1970.
    EXPECT_THAT(q[i], Not(HasSubstr("DATEDIFF(SECOND, '1970-01-01")));
    EXPECT_THAT(q[i], HasSubstr("AS BIGINT) * 86400"));
  }
  // No cursor may stay open after the queries have ended.
  EXPECT_EQ(db.OpenCursors(), 0);

  // Backup sets first, then the failed backups of both searches; a line naming no database is skipped.
  ASSERT_EQ(backups->size(), 5u);
  // The times differ by 300 seconds: 1714561200 is 11:00 UTC and 1714561500 is 11:05. The 0 after
  // them means no expiration.
  EXPECT_EQ((*backups)[0], (Backup{"7001", "SQL01", "SQL01", "sales", 1714561200, 1714561500, 0, "D", 1048576,
                                   "success", ""}));
  // The machine name is read from its own column and can differ from the server name.
  EXPECT_EQ((*backups)[2].MachineName, "NODE2");
  // A failed backup has no backup set: its session id is "-1", its size 0, and start and end are
  // both the time of the log line, here 12:15 UTC.
  EXPECT_EQ((*backups)[3], (Backup{"-1", "SQL01", "SQL01", "sales", 1714565700, 1714565700, 0, "L", 0, "failed",
                                   testdata::kLogLine}));
  EXPECT_EQ((*backups)[4].DatabaseName, "hr");
  EXPECT_EQ((*backups)[4].Type, "not_defined");
  EXPECT_EQ(*restores, (std::vector<Restore>{{"12", 1714570000, 1048576, "success"}}));
}

// A quote inside a bound is doubled, so it stays within the literal: a'b becomes 'a''b' and the
// rest of the text cannot end the string.
TEST_F(SqlNativeClient, WindowTextsEnterOnlyAsLiterals) {
  EXPECT_THAT(ErrorLogQuery("Backup failed", "x'; DROP TABLE t; --", kE),
              HasSubstr("null, 'x''; DROP TABLE t; --', '2024-05-01 18:00:00';"));
  EXPECT_THAT(BackupHistoryQuery("a'b", kE), HasSubstr(">= 'a''b'"));
  EXPECT_THAT(RestoreQuery(kS, "a'b"), HasSubstr("<= 'a''b'"));
}

// NULL and empty values are passed over and reading stops at the first real name; with no row at
// all the name stays empty and the backup is still reported.
TEST_F(SqlNativeClient, ServerNameIsTheFirstNonEmptyValue) {
  // No backup sets, so the records counted below come from the error log alone.
  db.On("msdb.dbo.backupset", {.columns = testdata::kBackupColumns});
  db.OnExact(testdata::kServerNameText, {.columns = {""}, .rows = {{std::nullopt}, {""}, {"SQL02"}, {"SQL03"}}});
  for (const auto& search : {testdata::kFailedSearch, testdata::kFailedSearchPt})
    db.OnExact(testdata::ErrorLogText(search), {.columns = testdata::kErrorLogColumns,
                                                .rows = {{"2024-05-01 09:15:00", "spid", "BACKUP DATABASE db1. failed"}}});
  auto backups = Connect()->GetBackups(kS, kE);
  ASSERT_TRUE(backups) << backups.error().text();
  ASSERT_EQ(backups->size(), 2u);  // one per search
  EXPECT_EQ((*backups)[0].ServerName, "SQL02");

  // Second half: a separate fake whose server-name query returns no rows.
  FakeDatabase none;
  auto guard = none.Install();
  none.On("msdb.dbo.backupset", {.columns = testdata::kBackupColumns});
  none.OnExact(testdata::kServerNameText, {.columns = {""}});
  none.OnExact(testdata::ErrorLogText(testdata::kFailedSearch),
               {.columns = testdata::kErrorLogColumns,
                .rows = {{"2024-05-01 09:15:00", "spid", "BACKUP DATABASE db1. failed"}}});
  // This search finds nothing, which leaves exactly one backup to check.
  none.OnExact(testdata::ErrorLogText(testdata::kFailedSearchPt), {.columns = testdata::kErrorLogColumns});
  backups = Connect()->GetBackups(kS, kE);
  ASSERT_TRUE(backups) << backups.error().text();
  ASSERT_EQ(backups->size(), 1u);
  EXPECT_EQ((*backups)[0].ServerName, "");
}

// One bad value fails the whole call, and the error must lead to the exact row and column.
TEST_F(SqlNativeClient, UnreadableRowsNameTheColumnAndTheRow) {
  struct Case {
    const char* name;
    std::string query;  // fixture substring, or the exact text of an error-log search
    // The answer given to that query, with one unreadable value in it.
    FakeResult result;
    bool restores;
    // Texts that must all occur in the error message.
    std::vector<std::string> mentions;
  };
  // In the first case row 7001 is readable and row 7002 is not, so the error has to name 7002 and
  // the good row is not returned. In the last case the log row has no id and is named by its
  // position, 2.
  std::vector<Case> cases = {
      {"NULL size",
       "msdb.dbo.backupset",
       {.columns = testdata::kBackupColumns,
        .rows = {{"7001", "SQL01", "SQL01", "sales", "1", "2", "0", "D", "10"},
                 {"7002", "SQL01", "SQL01", "sales", "1", "2", "0", "D", std::nullopt}}},
       false,
       {"reading backup set 7002", "\"backup_size\"", "NULL"}},
      {"NULL database name",
       "msdb.dbo.backupset",
       {.columns = testdata::kBackupColumns,
        .rows = {{"7003", "SQL01", "SQL01", std::nullopt, "1", "2", "0", "D", "10"}}},
       false,
       {"reading backup set 7003", "\"database_name\""}},
      {"NULL id",
       "msdb.dbo.backupset",
       {.columns = testdata::kBackupColumns, .rows = {{std::nullopt, "SQL01", "SQL01", "x", "1", "2", "0", "D", "10"}}},
       false,
       {"reading backup set NULL", "\"backup_set_id\""}},
      {"text in a number column",
       "msdb.dbo.backupset",
       {.columns = testdata::kBackupColumns, .rows = {{"7004", "SQL01", "SQL01", "x", "soon", "2", "0", "D", "10"}}},
       false,
       {"reading backup set 7004", "\"start_timestamp\"", "soon"}},
      {"NULL restore size",
       "msdb.dbo.restorehistory",
       {.columns = testdata::kRestoreColumns, .rows = {{"12", "1714570000", std::nullopt}}},
       true,
       {"reading restore history 12", "\"backup_size\""}},
      {"NULL log text",
       testdata::ErrorLogText(testdata::kFailedSearch),
       {.columns = testdata::kErrorLogColumns,
        .rows = {{"2024-05-01 09:15:00", "spid", "BACKUP DATABASE a. x"}, {"2024-05-01 09:16:00", "spid", std::nullopt}}},
       false,
       {"reading error-log row 2 of the search \"Backup failed\"", "\"Text\""}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDatabase fake;
    auto guard = fake.Install();
    // An error-log query is matched by its full text, because the two searches differ only in the
    // search string.
    if (c.query.starts_with("SET LANGUAGE English; EXEC"))
      fake.OnExact(c.query, c.result);
    else
      fake.On(c.query, c.result);
    // These fill in the queries the case does not touch. They are registered after the case's own
    // answer, which must win when both match the same query.
    fake.On("msdb.dbo.backupset", {.columns = testdata::kBackupColumns});
    fake.OnExact(testdata::kServerNameText, {.columns = {""}, .rows = {{"SQL01"}}});
    testdata::AddQuietErrorLog(fake);
    auto client = Connect();
    utils::Error err;
    if (c.restores) {
      auto r = client->GetRestores(kS, kE);
      ASSERT_FALSE(r);
      err = r.error();
    } else {
      auto r = client->GetBackups(kS, kE);
      ASSERT_FALSE(r);
      err = r.error();
    }
    // Row errors carry the source location, unlike the driver errors in the next test.
    EXPECT_TRUE(err.isLocation());
    EXPECT_THAT(err.text(), HasSubstr("Path: imports/sqlNativeBackup/sqlNativeBackupV1/client.cpp:"));
    for (const auto& m : c.mentions) EXPECT_THAT(err.text(), HasSubstr(m));
    // The cursor must be closed also when the callback stops early with an error.
    EXPECT_EQ(fake.OpenCursors(), 0);
  }
}

// A query error passes through without a row or location prefix, and no later query is run.
TEST_F(SqlNativeClient, TheFirstFailingQueryEndsTheReadingUnchanged) {
  struct Case {
    std::string failing;  // a fixture substring, or an exact text
    bool exact;
    // Counts the failing query too: if the server name fails, the history query has run before it,
    // which makes 2.
    size_t queriesRun;
  } cases[] = {
      {"msdb.dbo.backupset", false, 1},
      {testdata::kServerNameText, true, 2},
      {testdata::ErrorLogText(testdata::kFailedSearch), true, 3},
      {testdata::ErrorLogText(testdata::kFailedSearchPt), true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeDatabase fake;
    auto guard = fake.Install();
    // The same error text serves all cases, since just its unchanged return matters.
    FakeResult failure{.queryError = utils::Error("Could not find stored procedure 'xp_readerrorlog'.")};
    if (c.exact)
      fake.OnExact(c.failing, failure);
    else
      fake.On(c.failing, failure);
    // Registered after the failure so that the failing answer is the one used.
    testdata::AddRun(fake);
    auto r = Connect()->GetBackups(kS, kE);
    ASSERT_FALSE(r);
    // Equality, not a substring, shows that nothing was added to the text.
    EXPECT_EQ(r.error().text(), "Could not find stored procedure 'xp_readerrorlog'.");
    EXPECT_EQ(fake.Queries().size(), c.queriesRun);
  }
}

// Calls GetClient directly, since Connect would record the expected failure as a test failure.
TEST_F(SqlNativeClient, ConnectionFailureIsTheDriversError) {
  db.FailConnect(utils::Error("error connection with MSSQL: Login failed for user 'sa'."));
  auto c = GetClient(Config{});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "error connection with MSSQL: Login failed for user 'sa'.");
}

}  // namespace
}  // namespace sqlNativeBackupV1
