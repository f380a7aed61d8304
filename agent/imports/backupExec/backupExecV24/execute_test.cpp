// Whole runs of the importer against the fake SQL driver: settings, window bounds, the order of the steps, the
// one send, and how failures end the run.
#include "imports/backupExec/backupExecV24/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "support/imports/backupExec/fixtures.h"
#include "support/imports/kit.h"
#include "support/sql/fake_driver.h"

namespace backupExecV24 {
namespace {

using testsupport::sql::FakeDatabase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testsupport::backupExec;

// Fills just Result.Settings, the part of the response these runs set up; the rest keeps its
// default values.
http::types::RetrieveConnectionParamsResponse Params(std::map<std::string, std::string> settings) {
  http::types::RetrieveConnectionParamsResponse p;
  p.Result.Settings = std::move(settings);
  return p;
}

// A complete set that connects with the SQL login. The password holds a semicolon, a quote and a
// closing brace, characters with a meaning of their own in connection strings, so that a run shows
// it reaching the driver unaltered.
std::map<std::string, std::string> GoodSettings() {
  return {{"database_instance", "BKUPEXEC"}, {"database_host", "be01.local"}, {"database_port", "1433"},
          {"database_name", "BEDB"},         {"database_authentication", "sql"}, {"username", "reader"},
          {"password", "p;w'd}"}};
}

// Holds a fake driver, its installation and a recorder of sends for one test. Run takes the place
// of the agent: it builds a new BackupExec for each call and hands it the recorder's callback, so
// what a run read is seen in db and what it delivered in send.
class BackupExecRun : public testsupport::ImporterTest {
 protected:
  // The defaults give a run that can succeed once answers are mounted; a test replaces just the
  // argument it is about.
  utils::Status Run(std::map<std::string, std::string> settings = GoodSettings(), std::string start = kStart,
                    std::string end = kEnd) {
    // The zone handed in is not the window's: the bounds keep the texts' own offset.
    return BackupExec().Execute({}, Params(std::move(settings)), start, end, utils::Zone::Fixed(9 * 3600),
                                send.Callback());
  }

  // The last value handed to the driver under this field name, as text, whatever type the field
  // was set with: the port reads "1433" and the login choice "false".
  std::string Setup(const std::string& field) { return db.LastSetupField(field); }

  FakeDatabase db;
  // Must stay below db: members are initialised in the order of their declaration, so db exists
  // when it is installed, and they are destroyed in reverse, so the installation ends before db
  // does.
  FakeDatabase::Installed installed = db.Install();
  testsupport::SendRecorder send;
};

TEST_F(BackupExecRun, OneRunSendsPoliciesJobSessionsAndRestoresOnce) {
  // Mounts the usual answers to the three queries; the Expected functions below hold the records
  // they lead to.
  AddRun(db);
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  // Asserted before the records are compared, since they are what this one call received.
  ASSERT_EQ(send.calls, 1);
  EXPECT_EQ(send.sessions, ExpectedJobSessions());
  EXPECT_EQ(send.policies, ExpectedPolicies());
  EXPECT_EQ(send.restores, ExpectedRestores());

  // The three queries in the order of the steps, each window end in the text's own offset.
  auto q = db.Queries();
  // Ends the test on a wrong count, as the lines below index q up to 2.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_THAT(q[0], HasSubstr(kPolicyQuery));
  EXPECT_THAT(q[1], HasSubstr(kJobQuery));
  EXPECT_THAT(q[2], HasSubstr(kRestoreQuery));
  // Index 0 is left out because the policy query has no window: policies are read whatever the
  // dates. The start is included and the end is not.
  for (size_t i : {1u, 2u})
    EXPECT_THAT(q[i], HasSubstr("jhs.EndTime >= '2024-05-01 09:00:00' AND jhs.EndTime < '2024-05-01 15:50:00'"));
  EXPECT_TRUE(db.Refusals().empty());
  EXPECT_EQ(db.OpenCursors(), 0);

  EXPECT_THAT(db.DriverNames(), ElementsAre("mssql"));
  EXPECT_EQ(db.Connects(), 1);
  EXPECT_EQ(Setup("DatabaseInstance"), "BKUPEXEC");
  EXPECT_EQ(Setup("DatabaseHost"), "be01.local");
  EXPECT_EQ(Setup("DatabasePort"), "1433");
  EXPECT_EQ(Setup("DatabaseName"), "BEDB");
  // The settings ask for "sql", which is not the exact word that selects the Windows login.
  EXPECT_EQ(Setup("UseWindowsAuth"), "false");
  EXPECT_EQ(Setup("Username"), "reader");
  EXPECT_EQ(Setup("Password"), "p;w'd}");

  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
  // One row carries a task definition name outside the level table. It is still sent, as
  // not_defined, and leaves this one warning.
  EXPECT_THAT(Warnings(), ElementsAre("Job level not defined: Differential."));
  // The connection is not kept after the run.
  EXPECT_EQ(sqlClient, nullptr);
}

// The clock reading is kept and the offset dropped, with no conversion: 01:00 at +05:30 is 19:30
// UTC of the day before, yet the bound stays 01:00 of its own day. A fraction is cut and not
// rounded, so 09:00:00.999 gives 09:00:00. Year 1 lies below the range of SQL Server's datetime
// and is raised to 1753-01-01.
TEST_F(BackupExecRun, WindowBoundsKeepTheirOwnOffset) {
  struct Case {
    std::string rfc3339, bound;
  } cases[] = {
      {"2024-05-01T09:00:00-03:00", "2024-05-01 09:00:00"},
      {"2024-05-01T15:50:00-03:00", "2024-05-01 15:50:00"},
      {"2024-05-01T15:30:00-03:00", "2024-05-01 15:30:00"},
      {"2024-05-01T23:30:00Z", "2024-05-01 23:30:00"},
      {"2024-05-02T01:00:00+05:30", "2024-05-02 01:00:00"},
      {"2024-05-01T09:00:00.999-03:00", "2024-05-01 09:00:00"},
      {"0001-01-01T00:00:00Z", "1753-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    auto got = convertDateToApiFormat(c.rfc3339);
    ASSERT_TRUE(got) << c.rfc3339 << ": " << got.error().text();
    EXPECT_EQ(*got, c.bound) << c.rfc3339;
  }
}

// The comparison is exact in case and spacing. Any other value in the table, the empty one
// included, leads to the SQL login and not to an error.
TEST_F(BackupExecRun, WindowsLoginOnlyForTheExactWordWindows) {
  struct Case {
    std::string value;
    bool windows;
  } cases[] = {{"windows", true}, {"Windows", false}, {"WINDOWS", false}, {" windows", false}, {"", false},
               {"sql", false}};
  for (const auto& c : cases) {
    auto settings = GoodSettings();
    settings["database_authentication"] = c.value;
    // A driver of its own for each case, installed over the fixture's until the end of the loop
    // body, so that LastSetup shows the fields of this case alone.
    FakeDatabase one;
    auto guard = one.Install();
    AddRun(one);
    auto st = Run(settings);
    ASSERT_TRUE(st) << c.value << ": " << st.error().text();
    auto fields = one.LastSetup();
    ASSERT_TRUE(fields);
    bool got = false;
    // std::get throws if the field was set with another type, so this also holds the importer to
    // passing a real bool and not the text "true".
    for (const auto& f : *fields)
      if (f.name == "UseWindowsAuth") got = std::get<bool>(f.value);
    EXPECT_EQ(got, c.windows) << c.value;
  }
}

// Port and both window ends are checked before a driver is even asked for. A missing port reads as
// the empty text and gives the same message as an empty one, while a number too long for an
// integer is told apart from text that is not a number.
TEST_F(BackupExecRun, BadPortOrWindowFailsBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::string port, start, end;
    std::string error;
  } cases[] = {
      {"missing port", "<none>", kStart, kEnd, "invalid database_port \"\": not a decimal integer"},
      {"empty port", "", kStart, kEnd, "invalid database_port \"\": not a decimal integer"},
      {"letters", "14x3", kStart, kEnd, "invalid database_port \"14x3\": not a decimal integer"},
      {"too big", "99999999999999999999", kStart, kEnd,
       "invalid database_port \"99999999999999999999\": value out of range"},
      {"bad start", "1433", "2024-05-01 09:00:00", kEnd, "parsing time \"2024-05-01 09:00:00\""},
      {"bad end", "1433", kStart, "later", "parsing time \"later\""},
  };
  for (const auto& c : cases) {
    auto settings = GoodSettings();
    if (c.port == "<none>")
      settings.erase("database_port");
    else
      settings["database_port"] = c.port;
    auto st = Run(settings, c.start, c.end);
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), StartsWith(c.error)) << c.name;
    // These errors come back plain, without the "Error: ... Path: ..." frame that the driver
    // failures below carry.
    EXPECT_FALSE(st.error().isLocation()) << c.name;
  }
  // Checked after the loop: the cases share the fixture's driver and recorder, so zero here holds
  // for the whole table.
  EXPECT_TRUE(db.DriverNames().empty());
  EXPECT_EQ(db.Connects(), 0);
  EXPECT_TRUE(db.Queries().empty());
  EXPECT_EQ(send.calls, 0);
}

// Getting, setting up and connecting the driver: each failure comes back wrapped, nothing is queried or sent.
TEST_F(BackupExecRun, DriverFailuresComeBackWrapped) {
  {
    // Shadows the fixture's driver inside this block; the guard gives it up at the closing brace,
    // before the next block installs its own.
    FakeDatabase down;
    auto guard = down.Install();
    down.FailConnect(utils::Error("error connection with MSSQL: login failed"));
    auto st = Run();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isLocation());
    // Compared up to the source file and its colon, so that moving code within client.cpp does not
    // break the test.
    EXPECT_THAT(st.error().text(), StartsWith("Error: error connection with MSSQL: login failed\nPath: "
                                              "imports/backupExec/backupExecV24/client.cpp:"));
    EXPECT_TRUE(down.Queries().empty());
  }
  {
    FakeDatabase bad;
    auto guard = bad.Install();
    // Setting up comes before connecting, so a refused field means that no connection is tried, as
    // the zero below shows.
    bad.FailSetup(utils::Error("field DatabasePort must be of type int, got int32"));
    auto st = Run();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().isLocation());
    EXPECT_THAT(st.error().text(), StartsWith("Error: field DatabasePort must be of type int, got int32\nPath: "
                                              "imports/backupExec/backupExecV24/client.cpp:"));
    EXPECT_EQ(bad.Connects(), 0);
  }
  EXPECT_EQ(send.calls, 0);
}

// A run sends everything or nothing: whichever step fails, the records already read are dropped.
// The number of queries tells how far it came: 1 for a failure at the policies, 2 at the jobs, 3
// at the restores.
TEST_F(BackupExecRun, QueryAndRowFailuresEndTheRunWithoutSending) {
  struct Case {
    const char* name;
    std::function<void(FakeDatabase&)> mount;
    std::string error;  // how the run's error begins
    // Texts that reached the driver, the failing one included.
    size_t queries;
  } cases[] = {
      {"policies rejected",
       [](FakeDatabase& d) { d.On(kPolicyQuery, {.queryError = utils::Error("Invalid object name 'Policy'.")}); },
       "Invalid object name 'Policy'.", 1},
      {"restores rejected",
       [](FakeDatabase& d) { d.On(kRestoreQuery, {.queryError = utils::Error("Invalid column name 'TaskTypeID'.")}); },
       "Invalid column name 'TaskTypeID'.", 3},
      {"a job without a policy",
       [](FakeDatabase& d) {
         // The nullopt stands for the NULL that the left join gives when no policy matches. The
         // message counts columns from 0: sessionId 0, startTime 1, endTime 2, status 3, size 4,
         // PolicyName 5.
         d.On(kJobQuery, {.columns = kJobColumns,
                          .named = {JobRow(WireBytes(kJob1), "1", "2", "6", "0", std::nullopt, "C:", std::nullopt, "3",
                                           "Full")},
                          .types = IdTypes(kJobColumns.size())});
       },
       "Error: reading job " + kJob1 + ": sql: Scan error on column index 5, name \"PolicyName\"", 2},
      {"a job without containers",
       [](FakeDatabase& d) {
         // A job whose container list matches nothing gets NULL for assets, which fails the read;
         // it is not taken as an empty list.
         d.On(kJobQuery, {.columns = kJobColumns,
                          .named = {JobRow(WireBytes(kJob1), "1", "2", "6", "0", "P", std::nullopt, std::nullopt, "3",
                                           "Full")},
                          .types = IdTypes(kJobColumns.size())});
       },
       "Error: reading job " + kJob1 + ": sql: Scan error on column index 6, name \"assets\"", 2},
      {"a negative size",
       [](FakeDatabase& d) {
         // The size is read as an unsigned count, so -1 fails at column 4 instead of being passed
         // on.
         d.On(kJobQuery, {.columns = kJobColumns,
                          .named = {JobRow(WireBytes(kJob1), "1", "2", "6", "-1", "P", "C:", std::nullopt, "3", "Full")},
                          .types = IdTypes(kJobColumns.size())});
       },
       "Error: reading job " + kJob1 + ": sql: Scan error on column index 4, name \"size\"", 2},
      {"a job id of 15 bytes",
       [](FakeDatabase& d) {
         // One byte short of a uniqueidentifier. The message is that of sessionIdOf and cannot
         // name the job, since its id is the very value that did not parse.
         d.On(kJobQuery, {.columns = kJobColumns,
                          .named = {JobRow(std::string(15, 'x'), "1", "2", "6", "0", "P", "C:", std::nullopt, "3", "Full")},
                          .types = IdTypes(kJobColumns.size())});
       },
       "failed to parse SessionId as UUID: invalid UUID (got 15 bytes)", 2},
      {"the cursor breaks",
       [](FakeDatabase& d) {
         // One good row is delivered and then the cursor fails. An error at the end of the rows
         // must not be taken for the end of the data, or a partial list would be sent.
         d.On(kRestoreQuery, {.columns = kRestoreColumns,
                              .rows = {{WireBytes(kRestore1), "1", "2", "19", "3"}},
                              .types = IdTypes(kRestoreColumns.size()),
                              .cursorError = utils::Error("connection reset"),
                              .rowsBeforeError = 1});
       },
       "connection reset", 3},
  };
  for (const auto& c : cases) {
    FakeDatabase one;
    auto guard = one.Install();
    // Before AddRun, so that the answer of the case stands and AddRun supplies the remaining ones.
    c.mount(one);
    AddRun(one);  // what the case did not mount answers as usual
    auto st = Run();
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), StartsWith(c.error)) << c.name;
    EXPECT_EQ(one.Queries().size(), c.queries) << c.name;
    // Cursors are closed on the failing paths too, including the one that breaks in the middle of
    // a row set.
    EXPECT_EQ(one.OpenCursors(), 0) << c.name;
  }
  EXPECT_EQ(send.calls, 0);
}

// The text, the status 401 and the missing location frame together show that the error is passed
// on as it came, not wrapped as driver failures are. There is one call, so a refused send is not
// repeated.
TEST_F(BackupExecRun, TheSendErrorIsTheResultUnchanged) {
  AddRun(db);
  send.reply = utils::Fail(utils::Error::WithStatus("upload refused", 401));
  auto st = Run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(st.error().status(), 401);
  EXPECT_FALSE(st.error().isLocation());
  EXPECT_EQ(send.calls, 1);
}

// Every run starts from nothing: a second run reads everything again on a connection of its own.
TEST_F(BackupExecRun, RunsKeepNoState) {
  // Mounted once; the same answers serve both runs.
  AddRun(db);
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  EXPECT_EQ(send.calls, 2);
  EXPECT_EQ(send.sessions, ExpectedJobSessions());
  EXPECT_EQ(db.Connects(), 2);
  // Three queries for each of the two runs: nothing is remembered from the first.
  EXPECT_EQ(db.Queries().size(), 6u);
}

// The registry hands out the base type, so the cast is what proves which importer the name and
// version lead to.
TEST_F(BackupExecRun, ReachableThroughTheRegistry) {
  auto ex = imports::FindExecutor("Backup Exec", "24");
  ASSERT_NE(ex, nullptr);
  EXPECT_NE(dynamic_cast<BackupExec*>(ex.get()), nullptr);
}

}  // namespace
}  // namespace backupExecV24
