/*
 * Runs the whole importer against a fake database and a send callback that records what it
 * receives. The tests check the data sent, the driver settings and the progress messages, then the
 * zero-time window, the choice of login, and the failures before, during and after the reading.
 * Run is the common path: it wraps the settings as a server response and calls Execute in the
 * fixture's zone. The records in sent are kept for the length of one test, so call counts add up
 * over several runs.
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/fixture_test.h"
#include "support/support.h"
#include "variables/variables.h"

namespace sqlNativeBackupV1 {
namespace {

using testsupport::sql::FakeDatabase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the send callback received: calls counts all calls, while the vectors hold the data of the
// latest one.
struct Sent {
  int calls = 0;
  std::vector<utils::JobSession> sessions;
  std::vector<utils::Policy> policies;
  std::vector<utils::RestoreEvidence> restores;
};

// Wraps plain settings in the response type that Execute takes.
http::types::RetrieveConnectionParamsResponse Params(std::map<std::string, std::string> settings) {
  http::types::RetrieveConnectionParamsResponse p;
  p.Result.Settings = std::move(settings);
  return p;
}

// Settings that pass all checks; tests change one value at a time. The password contains ; ' and
// }, characters with a meaning in connection strings, to show that it reaches the driver's fields
// unaltered.
std::map<std::string, std::string> GoodSettings() {
  return {{"database_host", "db.example"}, {"database_port", "1433"}, {"database_instance", "SQLEXPRESS"},
          {"database_authentication", "sql"}, {"username", "sa"}, {"password", "p;w'd}"}};
}

// Gives each test a temporary directory, an empty log stack, a fake database and a recorder for
// the sent data.
class SqlNativeExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    variables::GPATH = dir.path();
    // Progress messages are collected in this global stack, so entries left by other tests would
    // break the exact comparison of messages.
    variables::LogStack.clear();
  }
  void TearDown() override {
    // Both variables are global and are cleared so that no later test sees the temporary path or
    // these messages.
    variables::GPATH.clear();
    variables::LogStack.clear();
  }

  // The defaults give a successful run; reply is what the send callback returns, so a test can
  // simulate a refused upload.
  utils::Status Run(std::map<std::string, std::string> settings, std::string start = testdata::kStart,
                    std::string end = testdata::kEnd, utils::Status reply = utils::Ok()) {
    // The reply is captured by value, while the received data goes into the fixture's sent.
    imports::SendDataToServer send = [this, reply](const auto& s, const auto& p, const auto& r) {
      ++sent.calls;
      sent.sessions = s;
      sent.policies = p;
      sent.restores = r;
      return reply;
    };
    // The tool setting can be empty because Execute does not use it.
    return SqlNativeBackup().Execute({}, Params(std::move(settings)), start, end, testdata::Zone(), send);
  }

  std::string Setup(const std::string& field) { return db.LastSetupField(field); }

  testsupport::TempDir dir;
  FakeDatabase db;
  FakeDatabase::Installed installed = db.Install();
  Sent sent;
};

// The normal case from end to end, with exactly one send that carries sessions and restores
// together.
TEST_F(SqlNativeExecute, OneRunSendsTheJobSessionsAndRestoresOnce) {
  testdata::AddRun(db);
  auto st = Run(GoodSettings());
  ASSERT_TRUE(st) << st.error().text();
  // Checked first, since the recorded vectors mean nothing if no call was made.
  ASSERT_EQ(sent.calls, 1);
  EXPECT_EQ(sent.sessions, testdata::ExpectedJobSessions());
  EXPECT_TRUE(sent.policies.empty());
  EXPECT_EQ(sent.restores, testdata::ExpectedRestores());

  // The window is written in the run's zone.
  auto q = db.Queries();
  ASSERT_EQ(q.size(), 5u);
  EXPECT_THAT(q[0], HasSubstr(testdata::kQueryStart));
  EXPECT_THAT(q[0], HasSubstr(testdata::kQueryEnd));

  EXPECT_THAT(db.DriverNames(), ElementsAre("mssql"));
  // The settings hold no database name, so this value can only come from ConfigFromSettings.
  EXPECT_EQ(Setup("DatabaseName"), "msdb");
  EXPECT_EQ(Setup("DatabaseHost"), "db.example");
  EXPECT_EQ(Setup("DatabaseInstance"), "SQLEXPRESS");
  // The port is a number in Config and appears here as text again.
  EXPECT_EQ(Setup("DatabasePort"), "1433");
  EXPECT_EQ(Setup("Password"), "p;w'd}");

  std::vector<std::string> progress;
  for (const auto& l : variables::LogStack) progress.push_back(l.Message);
  // An exact list: one message before each reading step, in this order, and no others.
  EXPECT_THAT(progress, ElementsAre("Processing job sessions...", "Processing restores..."));
}

// A connection's first run has no last_collect_date: its window starts at the zero time, which SQL Server's
// datetime cannot hold. The texts carry its first instant instead and the end unchanged.
TEST_F(SqlNativeExecute, AZeroTimeWindowStartsTheQueriesAt1753) {
  // The fake matches error-log queries by their full text, so it has to be given the bounds this
  // run will produce.
  testdata::AddRun(db, "1753-01-01 00:00:00", "2024-05-01 18:00:00");
  auto st = Run(GoodSettings(), "0001-01-01T00:00:00Z", testdata::kEnd);
  ASSERT_TRUE(st) << st.error().text();
  // The early start changes the query texts but not the result.
  EXPECT_EQ(sent.sessions, testdata::ExpectedJobSessions());
  auto q = db.Queries();
  ASSERT_EQ(q.size(), 5u);
  // The history and restore queries carry the bounds in their WHERE clause; the two error-log
  // queries are compared in full below.
  for (size_t i : {0u, 4u}) {
    EXPECT_THAT(q[i], HasSubstr(" >= '1753-01-01 00:00:00' AND ")) << q[i];
    EXPECT_THAT(q[i], HasSubstr(" <= '2024-05-01 18:00:00';")) << q[i];
  }
  EXPECT_EQ(q[2], testdata::ErrorLogText(testdata::kFailedSearch, "1753-01-01 00:00:00", "2024-05-01 18:00:00"));
  EXPECT_EQ(q[3], testdata::ErrorLogText(testdata::kFailedSearchPt, "1753-01-01 00:00:00", "2024-05-01 18:00:00"));
  // No text may contain a date in year 0, which the zero time would become in a zone behind UTC.
  for (const auto& text : q) EXPECT_THAT(text, ::testing::Not(HasSubstr("0000-"))) << text;
}

// The comparison is case-sensitive, and an empty or unknown value means a SQL login and not an
// error.
TEST_F(SqlNativeExecute, WindowsLoginOnlyForTheExactWordWindows) {
  struct Case {
    std::string value;
    bool windows;
  } cases[] = {{"windows", true}, {"Windows", false}, {"WINDOWS", false}, {"", false}, {"sql", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto settings = GoodSettings();
    settings["database_authentication"] = c.value;
    auto cfg = ConfigFromSettings(Params(settings).Result);
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->UseWindowsAuth, c.windows);
    // The user name is copied also for a Windows login.
    EXPECT_EQ(cfg->Username, "sa");
  }
}

// Port and window are checked before the driver is built, so none of these inputs may leave a
// trace in the fake database.
TEST_F(SqlNativeExecute, BadPortOrWindowFailsBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::string port, start, end;
    std::string error;
  } cases[] = {
      {"empty port", "", testdata::kStart, testdata::kEnd, "invalid database_port \"\": not a decimal integer"},
      {"missing port", "<none>", testdata::kStart, testdata::kEnd, "invalid database_port \"\": not a decimal integer"},
      {"letters", "14x3", testdata::kStart, testdata::kEnd, "invalid database_port \"14x3\": not a decimal integer"},
      {"blank", " 1433", testdata::kStart, testdata::kEnd, "invalid database_port \" 1433\": not a decimal integer"},
      {"too big", "99999999999999999999", testdata::kStart, testdata::kEnd,
       "invalid database_port \"99999999999999999999\": value out of range"},
      {"bad start", "1433", "2024-05-01 08:00:00", testdata::kEnd, "parsing time \"2024-05-01 08:00:00\""},
      {"bad end", "1433", testdata::kStart, "yesterday", "parsing time \"yesterday\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = GoodSettings();
    // Only the marker erases the key; other values overwrite the good port.
    if (c.port == "<none>")
      settings.erase("database_port");
    else
      settings["database_port"] = c.port;
    auto st = Run(settings, c.start, c.end);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr(c.error));
  }
  // All cases share one fake database, so these checks after the loop cover every case together.
  EXPECT_TRUE(db.DriverNames().empty());
  EXPECT_EQ(db.Connects(), 0);
  EXPECT_TRUE(db.Queries().empty());
  EXPECT_EQ(sent.calls, 0);
}

// Three runs: a failing query, a refused upload and a failed connection. Their errors must come
// back with the same text.
TEST_F(SqlNativeExecute, FailuresEndTheRunWithoutSendingAndTheSendErrorIsReturnedUnchanged) {
  // A failing restore query: nothing is sent although the job sessions were read.
  db.On("msdb.dbo.restorehistory", {.queryError = utils::Error("Invalid object name 'msdb.dbo.restorehistory'.")});
  // Registered second, so the failing restore query above keeps its answer while the rest of the
  // run succeeds.
  testdata::AddRun(db);
  auto st = Run(GoodSettings());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Invalid object name 'msdb.dbo.restorehistory'.");
  EXPECT_EQ(sent.calls, 0);

  FakeDatabase ok;
  // The new fake takes the place of the fixture's, so the second run reads its data without
  // errors.
  auto guard = ok.Install();
  testdata::AddRun(ok);
  utils::Error upload = utils::Error::WithStatus("upload refused", 401);
  // Here the reading succeeds and the callback itself fails; status 401 must survive next to the
  // text.
  st = Run(GoodSettings(), testdata::kStart, testdata::kEnd, utils::Fail(upload));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(st.error().status(), 401);
  // No source location is added to an upload error.
  EXPECT_FALSE(st.error().isLocation());
  EXPECT_EQ(sent.calls, 1);

  FakeDatabase down;
  auto guard2 = down.Install();
  down.FailConnect(utils::Error("error connection with MSSQL: timeout"));
  st = Run(GoodSettings());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "error connection with MSSQL: timeout");
  // Still 1, the count from the refused upload: the run without a connection sent nothing.
  EXPECT_EQ(sent.calls, 1);
}

// Looks the importer up by its tool name and version key; the cast shows that the pair leads to
// this class and not just to some executor.
TEST_F(SqlNativeExecute, ReachableThroughTheRegistry) {
  auto ex = imports::FindExecutor("SQL Native Backup", "1");
  ASSERT_NE(ex, nullptr);
  EXPECT_NE(dynamic_cast<SqlNativeBackup*>(ex.get()), nullptr);
}

}  // namespace
}  // namespace sqlNativeBackupV1
