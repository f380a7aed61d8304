// Whole runs of the importer on SQL Server, through the fake driver (every text parsed by the real T-SQL parser,
// rows answered by column name), and the settings and run-state rules of both dialects.
#include "imports/veeam/veaamV12/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "imports/veeam/veaamV12/drivers/sqlServer/queries.h"
#include "support/imports/kit.h"
#include "support/imports/veeam/fixtures.h"

namespace veaamV12 {
namespace {

using testsupport::sql::FakeDatabase;
using testsupport::sql::FakeResult;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
namespace fx = testsupport::veeam;

// A complete, valid set of settings that the tests copy and then change one key at a time. The
// password holds a quote and a semicolon on purpose, so a test can check that it arrives in the
// connection record unaltered.
std::map<std::string, std::string> MSSQLSettings() {
  return {{"database_type", "mssql"},   {"database_host", "db.example"}, {"database_port", "1433"},
          {"database_name", "VeeamBackup"}, {"database_instance", "VEEAMSQL"},
          {"database_authentication", "sql"}, {"username", "sa"}, {"password", "p'w;d"}};
}

// Shared fixture: the scripted database is installed before each test body, and the recorder
// stands in for the upload. Tests that loop over cases install a second database of their own,
// which answers instead of db while it is in scope.
class VeeamRun : public testsupport::ImporterTest {
 protected:
  // Runs a whole import with the given settings; the window defaults to the one the fixture rows
  // belong to.
  utils::Status Run(std::map<std::string, std::string> settings, std::string start = fx::kStart,
                    std::string end = fx::kEnd) {
    http::types::RetrieveConnectionParamsResponse p;
    p.Result.Settings = std::move(settings);
    // Clears the recorder so that counts belong to this run alone. In the version test, four runs
    // that send come before the first that fails, and its check for zero calls would otherwise see
    // the earlier ones. This also wipes a prepared reply, so a test that sets one cannot use Run.
    send = {};
    // The zone is fixed because Execute ignores it; offsets come from the window texts.
    return VeeamBackup().Execute({}, p, start, end, utils::Zone::UTC(), send.Callback());
  }
  std::string Setup(const std::string& field) { return db.LastSetupField(field); }
  // Looks at db alone, in the order the queries were made. Tests that install their own database
  // have to search its queries themselves.
  std::vector<std::string> QueriesWith(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& q : db.Queries())
      if (q.find(part) != std::string::npos) out.push_back(q);
    return out;
  }

  FakeDatabase db;
  // Declared after db so that it is destroyed first: the installation ends while the database it
  // refers to still exists.
  FakeDatabase::Installed installed = db.Install();
  testsupport::SendRecorder send;
};

// The reference run: it pins the full content of all three lists, where the later tests check
// single rules.
TEST_F(VeeamRun, OneRunSendsPoliciesSessionsAndRestoresOnce) {
  fx::AddSqlServerRun(db);
  auto st = Run(MSSQLSettings());
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  EXPECT_THAT(db.DriverNames(), ElementsAre("mssql"));
  // Every cursor opened during the run must have been closed by its end.
  EXPECT_EQ(db.OpenCursors(), 0);
  EXPECT_THAT(db.Refusals(), IsEmpty());

  // Policies are compared without order, while sessions and restores below must come in exactly
  // the listed order.
  EXPECT_THAT(send.policies,
              UnorderedElementsAre(utils::Policy{"Daily", "vm1"}, utils::Policy{"Daily", "veeam-main"},
                                   utils::Policy{"Copy", "f1"}, utils::Policy{"Copy", "f2"},
                                   utils::Policy{"Tape", "vm1"}, utils::Policy{"Tape", "veeam-main"},
                                   utils::Policy{"Tape", "Other"}));
  const utils::JobSession failed{
      "Daily", "Failed", 1714557600, 1714561200, "2048", "s1", "full", 1714557600 + 14 * 86400, "backup",
      R"([{"name":"vm1"},{"name":"veeam-main"}])",
      R"([{"date":"1714557700","error_code":"EFailed","message":"Disk \u003cC:\u003e full \u0026 more"},)"
      R"({"date":"1714557800","error_code":"EWarning","message":"Slow"}])"};
  // The eighth value is 0 here, and the log text is empty, not an empty JSON array as in the tape
  // session below.
  const utils::JobSession worker{"Copy", "Success", 1714557600, 1714561200, "2048", "s2", "incremental", 0, "copy",
                                 R"([{"name":"//fs01/share"}])", ""};
  const utils::JobSession tape{"Tape",   "Warning", 1714557600, 1714561200, "2048", "s3", "full", 0, "backup",
                               R"([{"name":"vm1"},{"name":"tapehost"}])", "[]"};
  EXPECT_THAT(send.sessions, ElementsAre(failed, worker, tape));
  // The second restore covers two fallbacks at once: its start is NULL and becomes 0, and its
  // status -1 becomes "Unknown". They account for the two warnings expected below.
  EXPECT_THAT(send.restores, ElementsAre(utils::RestoreEvidence{"rs1", 1714557600, 1714558600, "Warning", "0"},
                                         utils::RestoreEvidence{"rs2", 0, 1714559600, "Unknown", "1048576"}));
  // The copy policy's second worker was asked for its sessions too; the version 12 log table was read.
  EXPECT_THAT(QueriesWith("jbv.job_id = 'w2'"), Not(IsEmpty()));
  // The exact count matters: a skipped log read or a repeated one would both fail here.
  EXPECT_THAT(QueriesWith("[VeeamBackup].[dbo].[SessionLog]").size(), 3u);
  // The whole list is compared, so any further warning breaks the test; the progress lines below
  // may be joined by others.
  EXPECT_THAT(Warnings(), UnorderedElementsAre("Veeam Backup: NULL in column start_time read as 0",
                                               "Veeam Backup: status -1 in column status read as Unknown"));
  EXPECT_THAT(Infos(), ::testing::IsSupersetOf({"Fetching policies and backup sessions...", "Processing policies...",
                                                "Processing job sessions...", "Processing restores..."}));
}

// The window is compared as the wall-clock text of its own offset; a first run's zero time is raised to
// SQL Server's first datetime.
TEST_F(VeeamRun, WindowTextsKeepTheirOwnOffset) {
  struct Case {
    std::string start, end, wantStart, wantEnd;
  };
  // In the second case the start would be 13:00:00 in UTC; expecting 10:00:00 shows that no
  // conversion happens and that .750 is cut off. Its end carries another offset, so the two bounds
  // are also shown to be handled independently.
  const Case cases[] = {
      {fx::kStart, fx::kEnd, "'2024-05-01 10:00:00'", "'2024-05-02 10:00:00'"},
      {"2024-05-01T10:00:00.750-03:00", "2024-05-01T23:59:59Z", "'2024-05-01 10:00:00'", "'2024-05-01 23:59:59'"},
      {"0001-01-01T00:00:00Z", fx::kEnd, "'1753-01-01 00:00:00'", "'2024-05-02 10:00:00'"},
  };
  for (const auto& c : cases) {
    FakeDatabase fresh;
    auto in = fresh.Install();
    fx::AddSqlServerRun(fresh);
    ASSERT_TRUE(Run(MSSQLSettings(), c.start, c.end));
    // Stays empty if no restore query was made, and then both substring checks fail.
    std::string restores;
    for (const auto& q : fresh.Queries())
      if (q.find("[Backup.Model.RestoreTaskSessions]") != std::string::npos) restores = q;
    // Also pins the half-open comparison, with the start included and the end excluded.
    EXPECT_THAT(restores, AllOf(HasSubstr("rts.end_time >= " + c.wantStart), HasSubstr("rts.end_time < " + c.wantEnd)))
        << c.start;
  }
}

// Checks which driver a database type selects and what reaches the connection record, without
// needing any result rows.
TEST_F(VeeamRun, SettingsPickTheDriverAndFillTheRecord) {
  struct Case {
    std::string type, auth, driver, windows;
  };
  // Both settings are compared exactly. "mssql" in lower case selects SQL Server; "MSSQL",
  // "sqlserver" and an empty type all go to PostgreSQL. For authentication, a capital letter or a
  // trailing space is enough to make the Windows flag false.
  const Case cases[] = {
      {"mssql", "windows", "mssql", "true"},  {"mssql", "Windows", "mssql", "false"},
      {"mssql", "windows ", "mssql", "false"}, {"MSSQL", "sql", "postgres", "false"},
      {"sqlserver", "sql", "postgres", "false"}, {"", "", "postgres", "false"},
  };
  for (const auto& c : cases) {
    FakeDatabase fresh;
    auto in = fresh.Install();
    // The version query is the first one after the connection is set up. Failing it ends the run
    // early, with the connection record already filled and available for inspection.
    fresh.On("HostComponents", {.queryError = utils::Error("stop here")});
    auto s = MSSQLSettings();
    s["database_type"] = c.type;
    s["database_authentication"] = c.auth;
    auto st = Run(s);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr("stop here"));
    EXPECT_THAT(fresh.DriverNames(), ElementsAre(c.driver)) << c.type;
    auto fields = fresh.LastSetup();
    ASSERT_TRUE(fields);
    std::map<std::string, std::string> got;
    // The values have different types, so each is formatted to text to be compared uniformly: the
    // flag becomes "true" or "false", the port "1433".
    for (const auto& f : *fields) got[f.name] = std::visit([](const auto& v) { return fmt::format("{}", v); }, f.value);
    EXPECT_EQ(got["DatabaseHost"], "db.example");
    EXPECT_EQ(got["DatabasePort"], "1433");
    EXPECT_EQ(got["DatabaseName"], "VeeamBackup");
    EXPECT_EQ(got["Password"], "p'w;d");
    // The Windows flag and the instance name are checked for SQL Server alone.
    if (c.driver == "mssql") {
      EXPECT_EQ(got["UseWindowsAuth"], c.windows) << c.auth;
      EXPECT_EQ(got["DatabaseInstance"], "VEEAMSQL");
    }
    EXPECT_EQ(send.calls, 0);
  }
}

// Each case must be refused on its input alone, with no driver chosen.
TEST_F(VeeamRun, BadWindowOrPortFailsBeforeAnyConnection) {
  struct Case {
    std::optional<std::string> port;
    std::string start, error;
  };
  // A missing key and an empty value are separate cases with the same result. The twenty nines
  // exceed any 64-bit integer, so they test the range check and not the syntax. The last case has
  // a good port but a window start without T and offset; its expected text is empty, which matches
  // any message, so just the failure counts.
  const Case cases[] = {
      {std::nullopt, fx::kStart, "database_port"}, {"", fx::kStart, "database_port"},
      {"14 33", fx::kStart, "database_port"},      {"1433x", fx::kStart, "database_port"},
      {"99999999999999999999", fx::kStart, "out of range"},
      {"1433", "2024-05-01 10:00:00", ""},
  };
  for (const auto& c : cases) {
    auto s = MSSQLSettings();
    if (c.port) s["database_port"] = *c.port;
    else s.erase("database_port");
    auto st = Run(s, c.start);
    ASSERT_FALSE(st) << c.port.value_or("<absent>");
    EXPECT_THAT(st.error().text(), HasSubstr(c.error));
    // db is shared by all cases of the loop, so these zeros cover the earlier cases as well as the
    // current one.
    EXPECT_THAT(db.DriverNames(), IsEmpty());
    EXPECT_EQ(db.Connects(), 0);
    EXPECT_EQ(send.calls, 0);
  }
  // A signed port is a decimal integer too (the driver decides what it can reach).
  for (const std::string port : {"+1433", "-1"}) {
    auto s = MSSQLSettings();
    s["database_port"] = port;
    // The run is bound to fail at this query, so its result is discarded and only the recorded
    // port is examined. A plus sign is dropped by the parsing, a minus sign is kept.
    db.On("HostComponents", {.queryError = utils::Error("stop")});
    (void)Run(s);
    EXPECT_EQ(Setup("DatabasePort"), port.front() == '+' ? "1433" : "-1");
  }
}

// The version found in the database selects the source of the log lines, and anything below 11
// ends the run.
TEST_F(VeeamRun, VersionsDecideTheLogQueryAndOldOnesFail) {
  struct Case {
    std::string version;
    bool ok;
    bool v11Logs;
  };
  // An empty version means the database has no version row, so the default 12 stays and the newer
  // log table is read. 13 behaves like 12.
  const Case cases[] = {{"12", true, false}, {"13", true, false}, {"11", true, true}, {"", true, false},
                        {"10", false, false}, {"9", false, false}};
  for (const auto& c : cases) {
    FakeDatabase fresh;
    auto in = fresh.Install();
    // Version 11 reads each task's log document; the parser takes no XML methods, so these texts are exact.
    for (const char* id : {"s1", "s2", "s3"})
      fresh.OnExact(sqlServer::queryGetJobSessionLogs(id, 11),
                    {.columns = {"title", "status", "start_time"},
                     .rows = {{"Title Description", std::nullopt, "1714557700"}}});
    // Added after the exact answers above, which must win over the standard rows.
    fx::AddSqlServerRun(fresh, {.version = c.version});
    auto st = Run(MSSQLSettings());
    if (!c.ok) {
      ASSERT_FALSE(st) << c.version;
      // The message names the version that was found and the lowest one accepted, so the user can
      // see why the import was refused.
      EXPECT_THAT(st.error().text(),
                  HasSubstr("unsupported veeam version: " + c.version + ". minimum supported version is 11"));
      EXPECT_THAT(st.error().text(), HasSubstr("Path: imports/veeam/veaamV12/client.cpp:"));
      EXPECT_EQ(send.calls, 0);
      continue;
    }
    ASSERT_TRUE(st) << c.version << ": " << st.error().text();
    // VERSION is module state and keeps its value after the run, which is why it can be read here.
    EXPECT_EQ(VERSION, c.version.empty() ? 12 : std::stoll(c.version));
    // Each flag is raised if its marker occurs in any query of the run. Checking both directions
    // shows that the two log sources are never mixed within one run.
    bool sawV12 = false, sawV11 = false;
    for (const auto& q : fresh.Queries()) {
      sawV12 |= q.find("[SessionLog]") != std::string::npos;
      sawV11 |= q.find("nodes('/Root/Log')") != std::string::npos;
    }
    EXPECT_EQ(sawV11, c.v11Logs) << c.version;
    EXPECT_EQ(sawV12, !c.v11Logs) << c.version;
    if (c.v11Logs) {
      ASSERT_EQ(send.sessions.size(), 3u);
      // The scripted row has a NULL status, so the line is kept with error_code "Unknown" instead
      // of being dropped, and a warning records the substitution.
      EXPECT_EQ(send.sessions[0].Logs, R"([{"date":"1714557700","error_code":"Unknown","message":"Title Description"}])");
      EXPECT_THAT(Warnings(), Contains("Veeam Backup: NULL in column status read as Unknown"));
    }
  }
}

// Module state starts again at every run: a second run without a version or main-host row reads version 12
// texts and names the local server "localhost".
TEST_F(VeeamRun, RunStateIsResetBetweenRuns) {
  {
    // The inner block ends the first database's installation, so the second run is answered by db
    // again.
    FakeDatabase first;
    auto in = first.Install();
    // Answers without rows are enough here, since this run exists just to leave version 11 and
    // another host name behind.
    for (const char* id : {"s1", "s2", "s3"})
      first.OnExact(sqlServer::queryGetJobSessionLogs(id, 11), {.columns = {"title", "status", "start_time"}});
    fx::AddSqlServerRun(first, {.version = "11", .mainHost = "first-main"});
    ASSERT_TRUE(Run(MSSQLSettings()));
    EXPECT_EQ(MAIN_HOST, "first-main");
    EXPECT_EQ(VERSION, 11);
  }
  fx::AddSqlServerRun(db, {.version = "", .mainHost = ""});
  auto st = Run(MSSQLSettings());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(MAIN_HOST, "localhost");
  EXPECT_EQ(VERSION, 12);
  // The default host name must also reach the sent data: the policy that names "veeam-main" in the
  // reference run names "localhost" here.
  EXPECT_THAT(send.policies, Contains(utils::Policy{"Daily", "localhost"}));
  EXPECT_THAT(QueriesWith("[SessionLog]"), Not(IsEmpty()));
}

// Breaks one step at a time, from the connection to the last query. Whatever fails, the error must
// come back, nothing may be sent and no cursor may stay open.
TEST_F(VeeamRun, FailuresEndTheRunBeforeSending) {
  struct Case {
    std::string name;
    std::function<void(FakeDatabase&)> arrange;
    std::string error;
    bool located;  // wrapped with the file and line
  };
  // The cases follow the order of the run, apart from the last. Connection, version and policy
  // failures are expected with a source path in their text, the others without one.
  const Case cases[] = {
      {"connection", [](FakeDatabase& d) { d.FailConnect(utils::Error("login failed")); }, "login failed", true},
      {"version query", [](FakeDatabase& d) { d.On("FROM [HostComponents]", {.queryError = utils::Error("v")}); }, "v",
       true},
      {"main host query", [](FakeDatabase& d) { d.On("FROM [Hosts]", {.queryError = utils::Error("mh")}); }, "mh",
       false},
      {"policy query", [](FakeDatabase& d) { d.On("FROM BJobs AS bjbs", {.queryError = utils::Error("pol")}); }, "pol",
       true},
      {"worker query",
       [](FakeDatabase& d) { d.On("WHERE bjs.policy_job_id = 'c1'", {.queryError = utils::Error("wk")}); }, "wk",
       false},
      {"tape lookup", [](FakeDatabase& d) { d.On("FROM [LinkedBackupRepositories]", {.queryError = utils::Error("tp")}); },
       "tp", false},
      {"session query",
       [](FakeDatabase& d) { d.On("FROM [Backup.Model.JobSessions]", {.queryError = utils::Error("ss")}); }, "ss", false},
      {"log query", [](FakeDatabase& d) { d.On("[SessionLog]", {.queryError = utils::Error("lg")}); }, "lg", false},
      {"restore query",
       [](FakeDatabase& d) { d.On("[Backup.Model.RestoreTaskSessions]", {.queryError = utils::Error("rs")}); }, "rs",
       false},
      {"options that are not XML",
       [](FakeDatabase& d) {
         // Replaces the session rows of job a1 with one whose options element is opened but not
         // closed. The query itself succeeds, so this failure arises while the rows are being
         // processed.
         d.OnMatch([](const std::string& q) { return q.find("jbv.job_id = 'a1'") != std::string::npos; },
                   {.columns = {"policy_name", "status", "session_id", "start_time", "end_time", "job_options",
                                "is_full", "creation_time", "size", "level", "type", "job_source_type"},
                    .rows = {{"n", "2", "s1", "1", "2", "<JobOptionsRoot>", "1", "2024-05-01 10:00:00.000", "1",
                              "full", "0", "1"}}});
       },
       "parsing the job options", false},
  };
  for (const auto& c : cases) {
    FakeDatabase fresh;
    auto in = fresh.Install();
    // The fault is scripted before the standard rows so that it takes precedence; the queries it
    // does not match are still answered normally and the run gets as far as the broken step.
    c.arrange(fresh);
    fx::AddSqlServerRun(fresh);
    auto st = Run(MSSQLSettings());
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.error)) << c.name;
    // Compares in both directions: an unexpected path in the text fails the test just as a missing
    // one does.
    EXPECT_EQ(st.error().text().find("Path: imports/veeam/") != std::string::npos, c.located)
        << c.name << ": " << st.error().text();
    EXPECT_EQ(send.calls, 0) << c.name;
    EXPECT_EQ(fresh.OpenCursors(), 0) << c.name;
  }
}

// NULLs where the records hold plain texts read as empty texts, with one warning naming the column; a
// file-to-tape job whose options name no host finds no asset and so yields no policy.
TEST_F(VeeamRun, NullTextsReadAsEmptyWithAWarning) {
  // Type 65 is SimpleBackupCopyPolicy and 24 is FileTapeBackup in JobTypeEnum. The first takes its
  // assets from worker rows, the second from a list of host ids, so the two NULLs travel through
  // different lookups.
  db.On("FROM BJobs AS bjbs",
        {.columns = {"session_id", "policy_name", "asset", "host_name", "job_type", "obj_type"},
         .rows = {{"c1", "Copy", std::nullopt, std::nullopt, "65", std::nullopt},
                  {"f1", "Files", std::nullopt, std::nullopt, "24", std::nullopt}}});
  // One worker has a NULL target and one a real target. The first still yields a policy, with an
  // empty asset.
  db.On("WHERE bjs.policy_job_id = 'c1'",
        {.columns = {"session_id", "target_file"}, .rows = {{"w1", std::nullopt}, {"w2", "f2"}}});
  // Without a host id there is nothing to look up, so the host table must not be queried at all,
  // as checked below.
  db.OnExact(sqlServer::queryFileTapeJobHostIds("f1"), {.columns = {"host_ids"}, .rows = {{std::nullopt}}});
  fx::AddSqlServerRun(db);
  auto st = Run(MSSQLSettings());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_THAT(send.policies, UnorderedElementsAre(utils::Policy{"Copy", ""}, utils::Policy{"Copy", "f2"}));
  EXPECT_THAT(QueriesWith("[Tape.hosts]"), IsEmpty());
  // A superset check, because the standard restore rows add warnings of their own.
  EXPECT_THAT(Warnings(), ::testing::IsSupersetOf({"Veeam Backup: NULL in column target_file read as an empty text",
                                                    "Veeam Backup: NULL in column host_ids read as an empty text"}));
}

TEST_F(VeeamRun, TheSendCallbacksErrorIsReturnedUnchanged) {
  fx::AddSqlServerRun(db);
  http::types::RetrieveConnectionParamsResponse p;
  p.Result.Settings = MSSQLSettings();
  // The reply is set directly and Execute is called without Run, which would reset the recorder
  // and lose it.
  send.reply = std::unexpected(utils::Error("upload refused"));
  auto st = VeeamBackup().Execute({}, p, fx::kStart, fx::kEnd, utils::Zone::UTC(), send.Callback());
  ASSERT_FALSE(st);
  // Full equality, not a substring: no path or prefix may be added to the callback's error. The
  // single call checked next shows that a refused upload is not tried again.
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(send.calls, 1);
}

// The registry's entry runs this importer.
TEST_F(VeeamRun, RegisteredAsVeeamBackup12) {
  fx::AddSqlServerRun(db);
  // Product name and version together form the lookup key. The run then goes through the base
  // interface, so it covers the registration and the factory as well as the importer.
  auto executor = imports::FindExecutor("Veeam Backup", "12");
  ASSERT_TRUE(executor);
  http::types::RetrieveConnectionParamsResponse p;
  p.Result.Settings = MSSQLSettings();
  auto st = executor->Execute({}, p, fx::kStart, fx::kEnd, utils::Zone::UTC(), send.Callback());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(send.calls, 1);
  EXPECT_EQ(send.sessions.size(), 3u);
}

}  // namespace
}  // namespace veaamV12
