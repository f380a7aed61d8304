// The importer's SQL Server texts held to the real T-SQL parser: the select lists and clauses they must have,
// the texts the parser cannot take compared whole, and deliberate breakages that must each be refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/fixture_test.h"
#include "sqlDrivers/literals.h"
#include "support/sql/contract.h"
#include "support/sql/tsql.h"
#include "support/sql/tsql_model.h"

namespace sqlNativeBackupV1 {
namespace {

using sqlDrivers::MSSQLEpochSeconds;
using testsupport::sql::CheckSelect;
using testsupport::sql::Mutate;
using testsupport::sql::Mutation;
using testsupport::sql::SelectContract;

// The window in the form the queries take it: clock readings without an offset.
const std::string kS = "2024-05-01 08:00:00", kE = "2024-05-01 18:00:00";

// The contract of the backup set query: the columns in the order the reader expects, each with its
// alias if it has one, and everything from FROM onwards in rest. The window is on the finish date
// and includes both ends, so a backup begun before the window but finished in it is selected. A
// set without an expiry date must give 0 rather than NULL.
SelectContract BackupHistory(const std::string& start, const std::string& end) {
  return {.name = "backup history",
          .prefix = "SET LANGUAGE English; ",
          .columns = {{"bs.backup_set_id"},
                      {"bs.server_name"},
                      {"bs.machine_name"},
                      {"bs.database_name"},
                      {MSSQLEpochSeconds("bs.backup_start_date"), "start_timestamp"},
                      {MSSQLEpochSeconds("bs.backup_finish_date"), "finish_timestamp"},
                      {"CASE WHEN bs.expiration_date IS NULL THEN CAST(0 AS BIGINT) ELSE " +
                           MSSQLEpochSeconds("bs.expiration_date") + " END",
                       "expiration_timestamp"},
                      {"bs.type"},
                      {"bs.backup_size"}},
          .rest = "FROM msdb.dbo.backupset bs WHERE bs.backup_finish_date >= '" + start +
                  "' AND bs.backup_finish_date <= '" + end + "'"};
}

// The size comes from the joined backup set. The join is an inner one, so a restore whose backup
// set is no longer in msdb gives no row.
SelectContract Restores(const std::string& start, const std::string& end) {
  return {.name = "restores",
          .prefix = "SET LANGUAGE English; ",
          .columns = {{"rh.restore_history_id"},
                      {MSSQLEpochSeconds("rh.restore_date"), "restore_timestamp"},
                      {"bs.backup_size"}},
          .rest = "FROM msdb.dbo.restorehistory rh INNER JOIN msdb.dbo.backupset bs ON rh.backup_set_id = "
                  "bs.backup_set_id WHERE rh.restore_date >= '" + start + "' AND rh.restore_date <= '" + end + "'"};
}

TEST(SqlNativeQueries, SelectsHoldToTheirContracts) {
  // Two windows show that the start is put into the text as given. The std::string gives both
  // pairs the same type, which the braced list needs.
  for (const auto& [start, end] : {std::pair{kS, kE}, std::pair{std::string(sqlDrivers::MSSQLDateTimeMin), kE}}) {
    auto st = CheckSelect(BackupHistoryQuery(start, end), BackupHistory(start, end));
    EXPECT_TRUE(st) << st.error().text();
    st = CheckSelect(RestoreQuery(start, end), Restores(start, end));
    EXPECT_TRUE(st) << st.error().text();
  }
}

// The texts the parser cannot take are compared whole with their exact text.
TEST(SqlNativeQueries, TextsThatDoNotParseAreExact) {
  EXPECT_STREQ(ServerNameQuery, "SELECT @@SERVERNAME;");
  // The final null and the two dates are positional arguments of xp_readerrorlog, so their order
  // matters as much as their values.
  EXPECT_EQ(ErrorLogQuery("Backup failed", kS, kE),
            "SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'Backup failed', null, '2024-05-01 08:00:00', "
            "'2024-05-01 18:00:00';");
  EXPECT_EQ(ErrorLogQuery("Backup não conclui", kS, kE),
            "SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'Backup não conclui', null, '2024-05-01 08:00:00', "
            "'2024-05-01 18:00:00';");
  // The order is checked too, not just the two texts.
  EXPECT_THAT(ErrorLogSearches, ::testing::ElementsAre(std::string("Backup failed"), std::string("Backup não conclui")));
}

// Each breakage a reviewer might make, applied to the importer's own text, is refused by its contract.
TEST(SqlNativeQueries, BreakagesAreRefused) {
  // The time expressions are built with the importer's own helper, so that the breakages below can
  // find them in its text.
  const std::string start = MSSQLEpochSeconds("bs.backup_start_date");
  const std::string finish = MSSQLEpochSeconds("bs.backup_finish_date");
  const std::string expiry = MSSQLEpochSeconds("bs.expiration_date");
  // The same conversion without the move to UTC, and without the seconds within the day.
  const std::string toUtc = "DATEADD(MINUTE, DATEDIFF(MINUTE, GETDATE(), GETUTCDATE()), bs.backup_start_date)";
  std::string noOffset = start;
  // Replaces every occurrence, since the conversion can use the moved date more than once. The
  // loop ends because the bare column name put in does not contain the text searched for.
  for (size_t at; (at = noOffset.find(toUtc)) != std::string::npos;) noOffset.replace(at, toUtc.size(), "bs.backup_start_date");
  // Cuts the conversion before its seconds part, and the added bracket closes the one that the cut
  // leaves open.
  const std::string daysOnly = start.substr(0, start.find(" + DATEDIFF(SECOND")) + ")";

  // One breakage: the flag picks the restore query or the backup history, and the mutation gives a
  // description, the text to find and its replacement.
  struct Case {
    bool restores;
    Mutation m;
    std::string why;  // how the refusal begins: the query and the part that differs
  };
  // Columns are counted from 1, so start_timestamp is 5, expiration_timestamp 7 and type 8. A swap
  // is reported at the first column that differs: exchanging start and finish names column 5, not
  // 6.
  const Case cases[] = {
      {false, {"the NULL-expiry CASE removed",
               "CASE WHEN bs.expiration_date IS NULL THEN CAST(0 AS BIGINT) ELSE " + expiry + " END", expiry},
       "backup history: column 7 is "},
      {false, {"start and finish columns swapped", start + " AS start_timestamp, " + finish + " AS finish_timestamp",
               finish + " AS start_timestamp, " + start + " AS finish_timestamp"}, "backup history: column 5 is "},
      {false, {"type and backup_size swapped", "bs.type, bs.backup_size", "bs.backup_size, bs.type"},
       "backup history: column 8 is [bs].[backup_size], want [bs].[type]"},
      {true, {"the join on the wrong column", "ON rh.backup_set_id = bs.backup_set_id",
              "ON rh.restore_history_id = bs.backup_set_id"}, "restores: the from clause is "},
      {false, {"the UTC offset dropped", start, noOffset}, "backup history: column 5 is "},
      {false, {"the seconds within the day dropped", start, daysOnly}, "backup history: column 5 is "},
      {false, {"the window end left out", "bs.backup_finish_date <= '2024-05-01 18:00:00'",
               "bs.backup_finish_date < '2024-05-01 18:00:00'"}, "backup history: the where clause is "},
      {false, {"the window on the start column", "WHERE bs.backup_finish_date >=", "WHERE bs.backup_start_date >="},
       "backup history: the where clause is [bs].[backup_start_date] >= "},
      {false, {"a column left out", "bs.machine_name, ", ""},
       "backup history: the select list has 8 columns, want 9"},
      {true, {"the restore window's upper end dropped", " AND rh.restore_date <= '2024-05-01 18:00:00'", ""},
       "restores: the where clause is "},
      {true, {"the size of the restore history instead of the backup set", "bs.backup_size FROM", "rh.backup_size FROM"},
       "restores: column 3 is [rh].[backup_size], want [bs].[backup_size]"},
  };
  // If the wording of the conversion changes, the search for toUtc finds nothing and noOffset
  // stays equal to start. The test stops here instead of trying a breakage that breaks nothing.
  ASSERT_NE(noOffset, start);
  ASSERT_NE(daysOnly, start);
  for (const auto& c : cases) {
    std::string text = c.restores ? RestoreQuery(kS, kE) : BackupHistoryQuery(kS, kE);
    auto broken = Mutate(text, c.m);
    // A mutation that could not be made must not pass for a refusal, so it ends the test.
    ASSERT_TRUE(broken) << broken.error().text();
    // Parses the part from SELECT on, without the SET LANGUAGE statement. The broken text must
    // still be valid, or the refusal below could come from a syntax error and say nothing about
    // the contract.
    auto parsed = testsupport::sql::ParseTSQL(broken->substr(broken->find("SELECT")));
    ASSERT_TRUE(parsed) << c.m.what << ": the breakage must still be T-SQL: " << parsed.error().text();
    auto st = CheckSelect(*broken, c.restores ? Restores(kS, kE) : BackupHistory(kS, kE));
    EXPECT_FALSE(st) << c.m.what << " was not refused";
    if (!st) {
      // Checks the reason as well, so a breakage refused on account of some other part of the
      // query does not count.
      EXPECT_THAT(st.error().text(), ::testing::StartsWith(c.why)) << c.m.what;
    }
  }
}

// The time columns of the importer's own texts, evaluated by the model of the server: Unix seconds of the server's
// clock readings moved by its distance from UTC (here 3 hours behind), and 0 for a backup set without expiry.
TEST(SqlNativeQueries, TimeColumnsEvaluateToUnixSeconds) {
  using testsupport::sql::DateTimeMs;
  // The moment is 11:30Z, so the modelled server's clock shows 08:30.
  const testsupport::sql::ModelServer server{.utcNowMs = 1714563000000, .offsetMinutes = -180};
  struct Case {
    std::optional<std::string> expiry;
    int64_t expirySeconds;
  };
  // No expiry, an ordinary one and a distant one. 4102444799 is past the signed 32-bit limit of
  // 2147483647, so the conversion must not count all the seconds since 1970 in a single int.
  for (const auto& c : {Case{std::nullopt, 0}, Case{"2024-06-01 09:00:00", 1717243200},
                        Case{"2099-12-31 20:59:59", 4102444799}}) {
    // Clock readings as the server stores them. With three hours added, 08:00 becomes 11:00Z, or
    // 1714561200, and the half second of the finish time must be dropped, giving 1714561500.
    testsupport::sql::ModelColumns columns = {
        {"bs.backup_start_date", *DateTimeMs("2024-05-01 08:00:00")},
        {"bs.backup_finish_date", *DateTimeMs("2024-05-01 08:05:00.500")},
        {"bs.expiration_date", c.expiry ? std::optional(*DateTimeMs(*c.expiry)) : std::nullopt},
        {"rh.restore_date", *DateTimeMs("2024-05-01 10:26:40")}};
    std::map<std::string, int64_t> got;
    for (const auto& text : {BackupHistoryQuery(kS, kE), RestoreQuery(kS, kE)}) {
      auto parsed = testsupport::sql::ParseSelect(text);
      ASSERT_TRUE(parsed) << parsed.error().text();
      for (const auto& col : parsed->ast["columns"]) {
        // Only the computed columns have an alias; plain ones such as bs.type have no time to
        // evaluate.
        if (!col["as"].is_string()) continue;
        auto v = testsupport::sql::Evaluate(testsupport::sql::Normalized(col["expr"]), server, columns);
        ASSERT_TRUE(v) << col["as"] << ": " << v.error().text();
        got[col["as"].get<std::string>()] = v->number;
      }
    }
    // Comparing the whole map also catches a time column that is missing or was added, not only a
    // wrong value.
    EXPECT_EQ(got, (std::map<std::string, int64_t>{{"start_timestamp", 1714561200},
                                                   {"finish_timestamp", 1714561500},
                                                   {"expiration_timestamp", c.expirySeconds},
                                                   {"restore_timestamp", 1714570000}}))
        << c.expiry.value_or("NULL");
  }
}

}  // namespace
}  // namespace sqlNativeBackupV1
