// The SQL Server texts held to the real T-SQL parser and to contracts for the time columns, the window and the
// log branches. The two texts that read XML inside the query (the parser takes no XML methods) are compared
// whole. The PostgreSQL texts run against a real server (postgres_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/veeam/veaamV12/drivers/sqlServer/queries.h"
#include "sqlDrivers/literals.h"
#include "support/sql/contract.h"
#include "support/sql/tsql.h"

namespace veaamV12 {
namespace {

using sqlDrivers::MSSQLEpochSeconds;
using testsupport::sql::CheckSelect;
using testsupport::sql::Mutate;
using testsupport::sql::Mutation;
using testsupport::sql::SelectContract;

// The same id goes into the builders and into the contracts below, so the job and session filters
// can be compared literally.
const std::string kId = "0b1c2d3e-0000-4000-8000-000000000001";
const std::string kS = "2024-05-01 10:00:00", kE = "2024-05-02 10:00:00";

// Every parsable text is one statement, and an id, even a hostile one, stays inside its literal.
TEST(VeeamSqlServerQueries, EveryTextParsesAndQuotesItsValues) {
  // The second id holds a quote that would end its literal and start another statement if it were
  // pasted in raw. With the quote doubled it stays one value, 'x''; DROP TABLE BJobs; --'.
  for (const std::string& id : {kId, std::string("x'; DROP TABLE BJobs; --")}) {
    struct Text {
      std::string name, text;
      bool carriesId;
    };
    // The file tape host ids and the version 11 logs are absent because the parser cannot take
    // their XML methods. The restores text is built from the window alone, so it is not searched
    // for the id.
    const Text texts[] = {
        {"version", sqlServer::queryVersion(), false},
        {"main host", sqlServer::queryMainHost(), false},
        {"policies", sqlServer::queryPolicies(), false},
        {"linked jobs", sqlServer::queryLinkedJobs(id), true},
        {"linked repositories", sqlServer::queryLinkedRepositories(id), true},
        {"backups in repository", sqlServer::queryAssetsFromRepository(id), true},
        {"file tape host names", sqlServer::queryFileTapeJobHostNames({id, "h2"}), true},
        {"workers", sqlServer::queryGetWorkers(id), true},
        {"sessions", sqlServer::queryJobSessions(id, kS, kE), true},
        {"child tasks", sqlServer::queryVBRTaskSessions(id), true},
        {"tasks", sqlServer::queryTaskSessions(id), true},
        {"tape hosts", sqlServer::queryBackupToTapeHosts(id), true},
        {"logs v12", sqlServer::queryGetJobSessionLogs(id, 12), true},
        {"media pool", sqlServer::queryMediaPool(id), true},
        {"restores", sqlServer::queryRestores(kS, kE), false},
    };
    for (const auto& t : texts) {
      auto ast = testsupport::sql::ParseTSQL(t.text);
      ASSERT_TRUE(ast) << t.name << ": " << ast.error().text();
      // Parsing alone would also accept a batch of statements; the object check is what holds each
      // text to a single one.
      EXPECT_TRUE(ast->is_object()) << t.name << " is more than one statement";
      if (t.carriesId) {
        // A text that lost its id would still parse, so the quoted literal is looked for as well.
        EXPECT_THAT(t.text, ::testing::HasSubstr(sqlDrivers::MSSQLLiteral(id))) << t.name;
      }
    }
  }
}

TEST(VeeamSqlServerQueries, XmlReadingTextsAreExact) {
  // Each host id is written with ", " in front, and STUFF removes the first two characters of the
  // joined text: hosts a and b give ", a, b" and then "a, b". The quote in the job id must come
  // back doubled.
  EXPECT_EQ(sqlServer::queryFileTapeJobHostIds("j'1"),
            "SELECT STUFF((SELECT ', ' + hid.n.value('.', 'NVARCHAR(50)') FROM (SELECT CAST(j.options AS XML) AS doc) "
            "AS o CROSS APPLY o.doc.nodes('//Selection/BackupSelectionBase/HostId') AS hid(n) FOR XML PATH('')), 1, 2, "
            "'') AS host_ids FROM [Tape.Jobs] AS j WHERE j.id = 'j''1'");
  // The same expression feeds the start_time column and the ORDER BY, so it is spelled once for
  // both.
  const std::string at = "lg.n.value('@StartTime', 'DATETIME2')";
  // A description is added after a space only when it is not empty; a missing attribute reads as
  // NULL, fails the <> '' test and adds nothing. The status words become numbers, with NULL for an
  // unknown word. The filter takes the tasks of the session itself and those of sessions that name
  // it as parent.
  EXPECT_EQ(sqlServer::queryGetJobSessionLogs("s'1", 11),
            "SELECT TOP (1000) CONCAT(lg.n.value('@Title', 'NVARCHAR(MAX)'), CASE WHEN "
            "lg.n.value('@Description', 'NVARCHAR(MAX)') <> '' THEN ' ' + lg.n.value('@Description', 'NVARCHAR(MAX)') "
            "ELSE '' END) AS title, CASE lg.n.value('@Status', 'NVARCHAR(20)') WHEN 'ENone' THEN -1 WHEN 'ESucceeded' "
            "THEN 0 WHEN 'EWarning' THEN 1 WHEN 'EFailed' THEN 2 ELSE NULL END AS status, " +
                sqlDrivers::MSSQLUtcEpochSeconds(at) +
                " AS start_time FROM [Backup.Model.BackupTaskSessions] AS bts LEFT JOIN "
                "[Backup.Model.BackupJobSessions] AS bjs ON bjs.id = bts.session_id CROSS APPLY (SELECT "
                "CAST(bts.log_xml AS XML) AS doc) AS lx CROSS APPLY lx.doc.nodes('/Root/Log') AS lg(n) WHERE (bjs.id = "
                "'s''1' OR bjs.parent_id = 's''1') AND lg.n.value('@Status', 'NVARCHAR(20)') <> 'ESucceeded' ORDER BY " +
                at + " ASC");
  // Versions above 11 read the session log table; 11 the task documents.
  EXPECT_THAT(sqlServer::queryGetJobSessionLogs("s", 13), ::testing::HasSubstr("[VeeamBackup].[dbo].[SessionLog]"));
  EXPECT_THAT(sqlServer::queryGetJobSessionLogs("s", 11), ::testing::Not(::testing::HasSubstr("SessionLog")));
}

// Each column is an expression with its alias, or a lone expression when the text gives it none.
// The window includes its start and excludes its end, so a session that ends exactly on the border
// of two adjoining windows is read once. The creation time is wanted twice, as epoch seconds and
// as stored.
SelectContract Sessions(const std::string& start, const std::string& end) {
  return {.name = "sessions",
          .columns = {{"jbv.job_name", "policy_name"},
                      {"jbv.result", "status"},
                      {"CAST(jbv.id AS NVARCHAR(36))", "session_id"},
                      {MSSQLEpochSeconds("jbv.creation_time"), "start_time"},
                      {MSSQLEpochSeconds("jbv.end_time"), "end_time"},
                      {"CAST(j.options AS NVARCHAR(MAX))", "job_options"},
                      {"bjs.is_full"},
                      {"jbv.creation_time", "creation_time"},
                      {"bjs.stored_size", "size"},
                      {"CASE WHEN bjs.is_full = 1 THEN 'full' ELSE 'incremental' END", "level"},
                      {"jbv.job_type", "type"},
                      {"j.job_source_type"}},
          .rest = "FROM [Backup.Model.JobSessions] AS jbv JOIN Bjobs AS j ON jbv.job_id = j.id "
                  "JOIN [Backup.Model.BackupJobSessions] AS bjs ON jbv.id = bjs.id "
                  "WHERE jbv.end_time >= '" + start + "' AND jbv.end_time < '" + end +
                  "' AND jbv.end_time != '1900-01-01 00:00:00' AND jbv.job_id = '" + kId + "'"};
}

// SUM over no rows gives NULL, so ISNULL is needed for a restore without items to have size 0. A
// row whose end time is NULL cannot pass the window comparison, while a NULL creation time stays
// NULL in the result.
SelectContract Restores(const std::string& start, const std::string& end) {
  return {.name = "restores",
          .columns = {{"CAST(rts.session_id AS NVARCHAR(36))", "session_id"},
                      {"CASE WHEN rts.creation_time IS NOT NULL THEN " + MSSQLEpochSeconds("rts.creation_time") +
                           " ELSE NULL END",
                       "start_time"},
                      {"CASE WHEN rts.end_time IS NOT NULL THEN " + MSSQLEpochSeconds("rts.end_time") + " ELSE NULL END",
                       "end_time"},
                      {"rts.status"},
                      {"ISNULL((SELECT SUM(item_size) FROM [VeeamBackup].[dbo].[Audit.RestoredItems] WHERE "
                       "restore_session_id = rts.session_id), 0)",
                       "size"}},
          .rest = "FROM [Backup.Model.RestoreTaskSessions] AS rts WHERE rts.end_time >= '" + start +
                  "' AND rts.end_time < '" + end + "' AND rts.end_time != '1900-01-01 00:00:00'"};
}

// Status 0 is left out and the highest status comes first, so when the row bound cuts the list it
// is the lowest ones that are lost. The time goes through MSSQLUtcEpochSeconds here, unlike the
// session times.
SelectContract Logs12() {
  return {.name = "logs",
          // The contract is written out as one text, so the row bound stands before the first column.
          .columns = {{"TOP (1000) title"}, {"status"}, {sqlDrivers::MSSQLUtcEpochSeconds("starttimeutc"), "start_time"}},
          .rest = "FROM [VeeamBackup].[dbo].[SessionLog] WHERE sessionid = '" + kId +
                  "' AND status != 0 ORDER BY status DESC"};
}

// A window start before SQL Server's first datetime (a first run) is raised to it; the wall-clock text is kept.
TEST(VeeamSqlServerQueries, SelectsHoldToTheirContracts) {
  struct Case {
    std::string start, end, wantStart;
  };
  // Both rows pass through the sessions and the restores builder, so each of them has to raise the
  // early start. The end is expected back as given.
  for (const auto& c : {Case{kS, kE, kS}, Case{"0001-01-01 00:00:00", kE, sqlDrivers::MSSQLDateTimeMin}}) {
    auto st = CheckSelect(sqlServer::queryJobSessions(kId, c.start, c.end), Sessions(c.wantStart, c.end));
    EXPECT_TRUE(st) << st.error().text();
    st = CheckSelect(sqlServer::queryRestores(c.start, c.end), Restores(c.wantStart, c.end));
    EXPECT_TRUE(st) << st.error().text();
  }
  // The log text has no time window, so one check outside the loop is enough.
  auto st = CheckSelect(sqlServer::queryGetJobSessionLogs(kId, 12), Logs12());
  EXPECT_TRUE(st) << st.error().text();
}

// Damages a correct text in one place per case and expects the contract check to refuse it. This
// shows that the contracts above notice such changes and do not simply accept whatever the
// builders return.
TEST(VeeamSqlServerQueries, BreakagesAreRefused) {
  const std::string end = MSSQLEpochSeconds("jbv.end_time");
  const std::string toUtc = "DATEADD(MINUTE, DATEDIFF(MINUTE, GETDATE(), GETUTCDATE()), jbv.end_time)";
  std::string noOffset = end;
  // Replaces every occurrence of the offset expression with the bare column. The loop ends because
  // the replacement does not contain the searched text.
  for (size_t at; (at = noOffset.find(toUtc)) != std::string::npos;) noOffset.replace(at, toUtc.size(), "jbv.end_time");
  // If the helper's wording changed, nothing would be replaced and the offset case would compare a
  // text with itself, so the test stops here instead.
  ASSERT_NE(noOffset, end);
  struct Case {
    int query;  // 0 sessions, 1 restores, 2 logs
    Mutation m;
  };
  // Each change leaves a text that still looks plausible but would return other rows or values.
  // With the end closed, for example, a session ending at exactly 2024-05-02 10:00:00 would fall
  // into this window and also into one that starts there.
  const Case cases[] = {
      {0, {"the window end closed", "jbv.end_time < '", "jbv.end_time <= '"}},
      {0, {"the missing-time sentinel dropped", " AND jbv.end_time != '1900-01-01 00:00:00'", ""}},
      {0, {"the server offset dropped", end, noOffset}},
      {0, {"the level rule inverted", "bjs.is_full = 1", "bjs.is_full = 0"}},
      {0, {"the job filter dropped", " AND jbv.job_id = '" + kId + "'", ""}},
      {1, {"the window on the start column", "WHERE rts.end_time >=", "WHERE rts.creation_time >="}},
      {1, {"the database prefix dropped", "[VeeamBackup].[dbo].[Audit.RestoredItems]", "[Audit.RestoredItems]"}},
      {2, {"the database prefix dropped", "[VeeamBackup].[dbo].[SessionLog]", "[SessionLog]"}},
      {2, {"succeeded lines kept", " AND status != 0", ""}},
      {2, {"the row bound of the other dialect", "TOP (1000)", "TOP (10)"}},
      {2, {"the order reversed", "ORDER BY status DESC", "ORDER BY status ASC"}},
  };
  for (const auto& c : cases) {
    std::string text = c.query == 0   ? sqlServer::queryJobSessions(kId, kS, kE)
                       : c.query == 1 ? sqlServer::queryRestores(kS, kE)
                                      : sqlServer::queryGetJobSessionLogs(kId, 12);
    auto broken = Mutate(text, c.m);
    // A change that could not be applied proves nothing about the contract, so it ends the test
    // rather than counting as refused.
    ASSERT_TRUE(broken) << broken.error().text();
    // The contract is built from the same id and window as the text, which leaves the mutation as
    // the only difference between them.
    auto st = CheckSelect(*broken, c.query == 0 ? Sessions(kS, kE) : c.query == 1 ? Restores(kS, kE) : Logs12());
    EXPECT_FALSE(st) << c.m.what << " was not refused";
  }
}

}  // namespace
}  // namespace veaamV12
