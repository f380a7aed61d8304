// The importer's SQL Server texts held to the real T-SQL parser: the select lists and clauses they must have,
// deliberate breakages that must each be refused, and the time columns evaluated by the model of the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/backupExec/backupExecV24/client.h"
#include "sqlDrivers/literals.h"
#include "support/sql/contract.h"
#include "support/sql/tsql.h"
#include "support/sql/tsql_model.h"

namespace backupExecV24 {
namespace {

using sqlDrivers::MSSQLEpochSeconds;
using testsupport::sql::CheckSelect;
using testsupport::sql::Mutate;
using testsupport::sql::Mutation;
using testsupport::sql::SelectContract;

// The window shared by most tests. The breakages below spell the end out as '2024-05-01 15:50:00',
// so a change here must be made there too.
const std::string kS = "2024-05-01 09:00:00", kE = "2024-05-01 15:50:00";

// SQL Server's DATEDIFF in seconds from 1970: a 32-bit count that overflows from 2038-01-19 03:14:08 on.
std::string Epoch32(const std::string& t) {
  // The inner DATEADD moves a local clock reading to UTC by the server's present offset: three
  // hours behind, the difference is 180 minutes and 09:00 becomes 12:00.
  return "DATEDIFF(SECOND, '1970-01-01 00:00:00', DATEADD(MINUTE, DATEDIFF(MINUTE, GETDATE(), GETUTCDATE()), " + t +
         "))";
}

// The start belongs to the window and the end does not, so a job ending exactly between two
// adjoining windows is read once. The bounds are pasted in as they are: one that holds a quote
// must be passed with the quote already doubled.
std::string Window(const std::string& start, const std::string& end, int taskType) {
  return "WHERE jhs.FinalJobStatus != 16 AND jhs.EndTime >= '" + start + "' AND jhs.EndTime < '" + end +
         "' AND jhs.TaskTypeID = " + std::to_string(taskType);
}

// The five columns that jobs and restores share, in select order. The job contract appends its own
// after them, so PolicyName comes sixth and has index 5 in scan errors.
std::vector<testsupport::sql::SelectItem> HistoryColumns() {
  return {{"jhs.JobHistoryID", "sessionId"},
          {MSSQLEpochSeconds("jhs.ActualStartTime"), "startTime"},
          {MSSQLEpochSeconds("jhs.EndTime"), "endTime"},
          {"jhs.FinalJobStatus", "status"},
          {"jhs.TotalDataSizeBytes", "size"}};
}

SelectContract Jobs(const std::string& start, const std::string& end) {
  auto columns = HistoryColumns();
  columns.push_back({"p.PolicyName"});
  // FOR XML PATH('') joins the rows into one text and STUFF removes its first two characters:
  // "||C:||D:" becomes "C:||D:".
  columns.push_back({"STUFF((SELECT '||' + rc.UserDefinedName FROM ResourceContainer rc WHERE "
                     "rc.ResourceContainerID = jhs.ResourceContainerIDList FOR XML PATH('')), 1, 2, '')",
                     "assets"});
  // The words message::, date:: and errorCode:: are what the pattern in parseLogs looks for, so
  // the query and the pattern must change together. The status 19 left out here is the isSuccess
  // for which parseLogs returns the empty text.
  columns.push_back({"STUFF((SELECT '||' + 'message::' + vil.AlertMessage + ', date::' + CONVERT(VARCHAR(50), " +
                         MSSQLEpochSeconds("vil.AlertDate") +
                         ") + ', errorCode::' + CONVERT(VARCHAR(50), vil.AppEventID) FROM vwReportInfoLogs vil WHERE "
                         "vil.JobHistoryID = jhs.JobHistoryID AND jhs.FinalJobStatus != 19 FOR XML PATH('')), 1, 2, '')",
                     "logs"});
  // Retention is counted in hours from the start of the job, not from its end.
  columns.push_back({MSSQLEpochSeconds("DATEADD(HOUR, jhs.DataRetentionHours, jhs.ActualStartTime)"), "expirationAt"});
  columns.push_back({"td.DefinitionName", "jobLevel"});
  // The left joins keep a job that has no task definition or no policy, with NULL in those
  // columns; the inner join to Jobs drops a history row whose job is gone. Task type 200 selects
  // the backup jobs.
  return {.name = "job sessions",
          .columns = columns,
          .rest = "FROM dbo.JobHistorySummary jhs INNER JOIN Jobs j ON j.JobID = jhs.JobID "
                  "LEFT JOIN TaskDefinition td ON j.TaskDefinitionID = td.TaskDefinitionID "
                  "LEFT JOIN Policy p ON p.PolicyID = jhs.PolicyID " +
                  Window(start, end, 200)};
}

// The same window and status rule as for jobs, with task type 600 and no joins, since just the
// shared history columns are read.
SelectContract Restores(const std::string& start, const std::string& end) {
  return {.name = "restores", .columns = HistoryColumns(), .rest = "FROM dbo.JobHistorySummary jhs " + Window(start, end, 600)};
}

// One row for each distinct policy and container name. The joins can reach the same container name
// by several paths, and the GROUP BY folds those repeats. A policy without resources stays, with
// NULL as its asset name.
const SelectContract kPolicies{
    .name = "policies",
    .columns = {{"p.PolicyID"}, {"p.PolicyName"}, {"rc.UserDefinedName", "assetName"}},
    .rest = "FROM Policy p LEFT JOIN vwUIScriptPerPolicyResource vmUISPR ON vmUISPR.PolicyID = p.PolicyID "
            "LEFT JOIN Resource r ON r.ServerName = vmUISPR.ServerName "
            "LEFT JOIN ResourceContainer rc ON rc.ServerID = r.ServerID "
            "GROUP BY p.PolicyID, p.PolicyName, rc.UserDefinedName"};

TEST(BackupExecQueries, SelectsHoldToTheirContracts) {
  // The second pair starts at the earliest datetime SQL Server knows, the bound written for a
  // window that begins before it.
  for (const auto& [start, end] : {std::pair{kS, kE}, std::pair{std::string(sqlDrivers::MSSQLDateTimeMin), kE}}) {
    auto st = CheckSelect(JobSessionQuery(start, end), Jobs(start, end));
    EXPECT_TRUE(st) << st.error().text();
    st = CheckSelect(RestoreQuery(start, end), Restores(start, end));
    EXPECT_TRUE(st) << st.error().text();
  }
  auto st = CheckSelect(PolicyQuery(), kPolicies);
  EXPECT_TRUE(st) << st.error().text();
}

// A bound holding a quote stays one literal.
TEST(BackupExecQueries, BoundsEnterOnlyAsLiterals) {
  // Pasted in unescaped, this text would close the literal and add a condition that is always
  // true.
  const std::string odd = "2024-05-01 09:00:00' OR '1'='1";
  auto text = JobSessionQuery(odd, kE);
  EXPECT_NE(text.find("jhs.EndTime >= '2024-05-01 09:00:00'' OR ''1''=''1' AND"), std::string::npos) << text;
  // The contract gets the quotes already doubled because Window does not escape; CheckSelect then
  // confirms that the parsed statement still has its usual conditions and no extra one.
  auto st = CheckSelect(text, Jobs("2024-05-01 09:00:00'' OR ''1''=''1", kE));
  EXPECT_TRUE(st) << st.error().text();
}

// Each breakage a reviewer might make, applied to the importer's own text, is refused by its contract.
TEST(BackupExecQueries, BreakagesAreRefused) {
  enum Query { kJob, kRestore, kPolicy };
  // Made by the same helper as the queries, so that the text to replace is found in them character
  // for character.
  const std::string start = MSSQLEpochSeconds("jhs.ActualStartTime"), end = MSSQLEpochSeconds("jhs.EndTime");
  const std::string expiry = MSSQLEpochSeconds("DATEADD(HOUR, jhs.DataRetentionHours, jhs.ActualStartTime)");
  const std::string alertDate = MSSQLEpochSeconds("vil.AlertDate");
  // Each mutation names the breakage, the text to find and its replacement. As an example, cutting
  // one character instead of two would turn "||C:" into "|C:", and the first asset would carry a
  // stray bar.
  struct Case {
    Query query;
    Mutation m;
  } cases[] = {
      {kJob, {"start and end swapped", start + " AS startTime, " + end + " AS endTime",
              end + " AS startTime, " + start + " AS endTime"}},
      {kJob, {"status and size swapped", "jhs.FinalJobStatus AS status, jhs.TotalDataSizeBytes AS size",
              "jhs.TotalDataSizeBytes AS status, jhs.FinalJobStatus AS size"}},
      {kJob, {"the expiry counted in 32 bits", expiry,
              Epoch32("DATEADD(HOUR, jhs.DataRetentionHours, jhs.ActualStartTime)")}},
      {kJob, {"the alert date counted in 32 bits", alertDate, Epoch32("vil.AlertDate")}},
      {kJob, {"the end time counted in 32 bits", end + " AS endTime", Epoch32("jhs.EndTime") + " AS endTime"}},
      {kJob, {"retention in days", expiry,
              MSSQLEpochSeconds("DATEADD(DAY, jhs.DataRetentionHours, jhs.ActualStartTime)")}},
      {kJob, {"the window end included", "jhs.EndTime < '2024-05-01 15:50:00'", "jhs.EndTime <= '2024-05-01 15:50:00'"}},
      {kJob, {"the window on the start time", "jhs.EndTime >= '", "jhs.ActualStartTime >= '"}},
      {kJob, {"status 16 read", "jhs.FinalJobStatus != 16 AND ", ""}},
      {kJob, {"restores read as jobs", "jhs.TaskTypeID = 200", "jhs.TaskTypeID = 600"}},
      {kJob, {"alerts of jobs that succeeded read", " AND jhs.FinalJobStatus != 19", ""}},
      {kJob, {"the policy joined on the job", "ON p.PolicyID = jhs.PolicyID", "ON p.PolicyID = jhs.JobID"}},
      {kJob, {"jobs without a task definition dropped", "LEFT JOIN TaskDefinition", "INNER JOIN TaskDefinition"}},
      {kJob, {"one byte of the first container cut", "1, 2, '') AS assets", "1, 1, '') AS assets"}},
      {kJob, {"containers of another list", "rc.ResourceContainerID = jhs.ResourceContainerIDList",
              "rc.ResourceContainerID = jhs.JobID"}},
      {kJob, {"alerts of every job", "vil.JobHistoryID = jhs.JobHistoryID", "vil.JobHistoryID = vil.JobHistoryID"}},
      {kJob, {"the separator of alerts changed", "SELECT '||' + 'message::'", "SELECT '|' + 'message::'"}},
      {kRestore, {"jobs read as restores", "jhs.TaskTypeID = 600", "jhs.TaskTypeID = 200"}},
      {kRestore, {"the window end dropped", " AND jhs.EndTime < '2024-05-01 15:50:00'", ""}},
      {kRestore, {"the end time counted in 32 bits", end, Epoch32("jhs.EndTime")}},
      {kPolicy, {"pairs repeated", " GROUP BY p.PolicyID, p.PolicyName, rc.UserDefinedName", ""}},
      {kPolicy, {"containers of every server", "ON rc.ServerID = r.ServerID", "ON rc.ServerID = rc.ServerID"}},
      {kPolicy, {"policies without resources dropped", "LEFT JOIN vwUIScriptPerPolicyResource",
                 "INNER JOIN vwUIScriptPerPolicyResource"}},
  };
  for (const auto& c : cases) {
    std::string text = c.query == kJob ? JobSessionQuery(kS, kE) : c.query == kRestore ? RestoreQuery(kS, kE) : PolicyQuery();
    auto broken = Mutate(text, c.m);
    ASSERT_TRUE(broken) << c.m.what << ": " << broken.error().text();
    // The broken text must still parse. Otherwise a syntax error could cause the refusal, and the
    // case would say nothing about the contract.
    auto parsed = testsupport::sql::ParseTSQL(*broken);
    ASSERT_TRUE(parsed) << c.m.what << ": the breakage must still be T-SQL: " << parsed.error().text();
    // The contract is built from the same bounds as the query, which leaves the mutation as the
    // one difference between them.
    auto st = CheckSelect(*broken, c.query == kJob ? Jobs(kS, kE) : c.query == kRestore ? Restores(kS, kE) : kPolicies);
    EXPECT_FALSE(st) << c.m.what << " was not refused";
  }
}

// The 32-bit count of seconds is gone from every text.
TEST(BackupExecQueries, NoTimeIsCountedIn32Bits) {
  // A plain text search, so it also covers the alert date inside the logs subquery, which the
  // evaluation below does not reach.
  for (const auto& text : {JobSessionQuery(kS, kE), RestoreQuery(kS, kE), PolicyQuery()})
    EXPECT_EQ(text.find("DATEDIFF(SECOND, '1970-01-01"), std::string::npos) << text;
}

// The JSON tree with every reference to `column` replaced by the number n.
nlohmann::json WithNumber(nlohmann::json j, const std::string& column, int64_t n) {
  // Takes the tree by value and returns the changed copy, so the caller's parsed query stays as it
  // was.
  if (j.is_object()) {
    // Matches on the column name alone and ignores the table alias. An object that is not the
    // column is searched further down through its members.
    if (j.value("type", "") == "column_ref" && j.value("column", "") == column)
      return {{"type", "number"}, {"value", n}};
    for (auto& [k, v] : j.items()) v = WithNumber(v, column, n);
  } else if (j.is_array()) {
    for (auto& v : j) v = WithNumber(v, column, n);
  }
  return j;
}

// The time columns of the importer's own texts, evaluated by the model of a server 3 hours behind UTC: Unix
// seconds of its clock readings moved to UTC, and an expiry far past 2038 that the 32-bit count cannot hold.
TEST(BackupExecQueries, TimeColumnsEvaluateToUnixSeconds) {
  using testsupport::sql::DateTimeMs;
  // The server's clock stands at 2024-05-01 19:00 UTC, 16:00 local time. The queries take their
  // offset from that pair of readings, which gives 180 minutes.
  const testsupport::sql::ModelServer server{.utcNowMs = 1714590000000, .offsetMinutes = -180};
  // The first case traced: 09:00 local is 12:00 UTC, 1714564800. The end is 30 minutes on,
  // 1714566600, its half second dropped. 336 hours are 1209600 seconds, so the expiry is
  // 1715774400. Zero hours of retention make the expiry equal to the start.
  struct Case {
    std::string start, end;
    int64_t retentionHours;
    int64_t startSeconds, endSeconds, expirySeconds;
  } cases[] = {
      {"2024-05-01 09:00:00", "2024-05-01 09:30:00.500", 336, 1714564800, 1714566600, 1715774400},
      {"2024-05-01 09:00:00", "2024-05-01 09:30:00", 0, 1714564800, 1714566600, 1714564800},
      // Kept for 15 years: the expiry lies in 2039.
      {"2024-05-01 09:00:00", "2024-05-01 09:30:00", 131400, 1714564800, 1714566600, 2187604800},
      {"2040-01-01 00:00:00", "2040-01-01 01:00:00", 24, 2208999600, 2209003200, 2209086000},
  };
  for (const auto& c : cases) {
    // The model knows columns by their alias and name as the query writes them. The retention is
    // not among them, as it is a number of hours and not a time; WithNumber puts it into the
    // expression instead.
    const testsupport::sql::ModelColumns columns = {{"jhs.ActualStartTime", *DateTimeMs(c.start)},
                                                    {"jhs.EndTime", *DateTimeMs(c.end)}};
    std::map<std::string, int64_t> got;
    for (const auto& text : {JobSessionQuery(kS, kE), RestoreQuery(kS, kE)}) {
      auto parsed = testsupport::sql::ParseSelect(text);
      ASSERT_TRUE(parsed) << parsed.error().text();
      for (const auto& col : parsed->ast["columns"]) {
        // A column without an alias, such as p.PolicyName, has no text here, and reading it as a
        // string would throw.
        std::string as = col["as"].is_string() ? col["as"].get<std::string>() : "";
        if (as != "startTime" && as != "endTime" && as != "expirationAt") continue;
        auto expr = WithNumber(testsupport::sql::Normalized(col["expr"]), "DataRetentionHours", c.retentionHours);
        auto v = testsupport::sql::Evaluate(expr, server, columns);
        ASSERT_TRUE(v) << as << ": " << v.error().text();
        // Start and end occur in both queries and must evaluate alike, so that jobs and restores
        // share one time scale. The expiry comes from the job query alone.
        if (got.count(as)) {
          EXPECT_EQ(got[as], v->number) << as << " differs between the queries";
        }
        got[as] = v->number;
      }
    }
    // Compares the whole map, so a time column that has vanished or lost its alias fails as well
    // as a wrong value.
    EXPECT_EQ(got, (std::map<std::string, int64_t>{
                       {"startTime", c.startSeconds}, {"endTime", c.endSeconds}, {"expirationAt", c.expirySeconds}}))
        << c.start << " + " << c.retentionHours << "h";
  }

  // The same expiry counted in 32 bits makes the server fail the query.
  auto v32 = testsupport::sql::EvaluateExpr(Epoch32("DATEADD(HOUR, 131400, jhs.ActualStartTime)"), server,
                                            {{"jhs.ActualStartTime", *DateTimeMs("2024-05-01 09:00:00")}});
  EXPECT_FALSE(v32);
}

}  // namespace
}  // namespace backupExecV24
