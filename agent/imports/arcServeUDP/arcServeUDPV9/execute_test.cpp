#include "imports/arcServeUDP/arcServeUDPV9/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "support/imports/arcServeUDP/fixture.h"
#include "support/imports/kit.h"

namespace arcServeUDPV9 {
namespace {

using testsupport::sql::FakeDatabase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

http::types::RetrieveConnectionParamsResponse Params(std::map<std::string, std::string> settings) {
  http::types::RetrieveConnectionParamsResponse p;
  p.Result.Settings = std::move(settings);
  return p;
}

std::map<std::string, std::string> GoodSettings() {
  return {{"database_host", "udp.example"}, {"database_port", "1433"},     {"database_instance", "ARCSERVE_APP"},
          {"database_name", "arcserveUDP"}, {"database_authentication", "sql"}, {"username", "reader"},
          {"password", "p;w'd}"}};
}

class ArcServeUDPExecute : public testsupport::ImporterTest {
 protected:
  utils::Status Run(std::map<std::string, std::string> settings, std::string start = testdata::kStart,
                    std::string end = testdata::kEnd) {
    return ArcServeUDP().Execute({}, Params(std::move(settings)), start, end, utils::Zone::Fixed(7200),
                                 send.Callback());
  }

  std::string Setup(const std::string& field) { return db.LastSetupField(field); }

  FakeDatabase db;
  FakeDatabase::Installed installed = db.Install();
  testsupport::SendRecorder send;
};

TEST_F(ArcServeUDPExecute, OneRunSendsPoliciesJobSessionsAndRestoresOnce) {
  testdata::AddRun(db);
  auto st = Run(GoodSettings());
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  EXPECT_EQ(send.sessions, testdata::ExpectedJobSessions());
  EXPECT_EQ(send.policies, testdata::ExpectedPolicies());
  EXPECT_EQ(send.restores, testdata::ExpectedRestores());
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
  EXPECT_THAT(Warnings(), ::testing::IsEmpty());
  EXPECT_TRUE(db.Refusals().empty());
  EXPECT_EQ(db.OpenCursors(), 0);
  EXPECT_THAT(db.DriverNames(), ElementsAre("mssql"));

  // The +02:00 window as UTC bounds, the start included and the end excluded, in the job and restore queries.
  auto q = db.Queries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_THAT(q[0], StartsWith("SELECT p.name AS policy"));
  for (size_t i : {1u, 2u}) {
    EXPECT_THAT(q[i], HasSubstr("j.jobUTCEndTime >= '2024-03-01 08:00:00' AND j.jobUTCEndTime < "
                                "'2024-03-02 08:00:00'"));
  }
  EXPECT_THAT(q[1], HasSubstr("'|crvnal|'"));

  EXPECT_EQ(Setup("DatabaseHost"), "udp.example");
  EXPECT_EQ(Setup("DatabasePort"), "1433");
  EXPECT_EQ(Setup("DatabaseInstance"), "ARCSERVE_APP");
  EXPECT_EQ(Setup("DatabaseName"), "arcserveUDP");
  EXPECT_EQ(Setup("Username"), "reader");
  EXPECT_EQ(Setup("Password"), "p;w'd}");
}

TEST_F(ArcServeUDPExecute, WindowsLoginOnlyForTheExactWord) {
  testdata::AddRun(db);
  for (const auto& [auth, windows] : std::vector<std::pair<std::string, std::string>>{
           {"windows", "true"}, {"Windows", "false"}, {"WINDOWS", "false"}, {"", "false"}, {"sql", "false"}}) {
    auto settings = GoodSettings();
    settings["database_authentication"] = auth;
    auto st = Run(settings);
    ASSERT_TRUE(st) << auth << ": " << st.error().text();
    EXPECT_EQ(Setup("UseWindowsAuth"), windows) << auth;
    EXPECT_EQ(Setup("Username"), "reader") << auth;  // handed over as they are either way
  }
}

// A zero-time start (a connection's first run) is written as SQL Server's first datetime.
TEST_F(ArcServeUDPExecute, BoundsAreUTCAndClampedForDatetime) {
  struct Case {
    std::string rfc3339, bound;
  } cases[] = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01 08:00:00"},
      {"2024-03-01T23:30:00.999-03:00", "2024-03-02 02:30:00"},
      {"2024-03-01T08:00:00Z", "2024-03-01 08:00:00"},
      {"0001-01-01T00:00:00Z", "1753-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    auto got = convertDateToApiFormat(c.rfc3339);
    ASSERT_TRUE(got) << c.rfc3339 << ": " << got.error().text();
    EXPECT_EQ(*got, c.bound) << c.rfc3339;
  }
  EXPECT_FALSE(convertDateToApiFormat("2024-03-01 10:00:00"));
}

TEST_F(ArcServeUDPExecute, BadWindowOrPortFailsBeforeAnyConnection) {
  struct Case {
    std::string what, port, start, error;
  } cases[] = {
      {"an empty port", "", testdata::kStart, "invalid database_port \"\": not a decimal integer"},
      {"a port with letters", "14x3", testdata::kStart, "invalid database_port \"14x3\": not a decimal integer"},
      {"a port beyond 64 bits", "99999999999999999999", testdata::kStart,
       "invalid database_port \"99999999999999999999\": value out of range"},
      {"a start that is no RFC 3339 time", "1433", "yesterday", "parsing time"},
  };
  for (const auto& c : cases) {
    auto settings = GoodSettings();
    settings["database_port"] = c.port;
    auto st = Run(settings, c.start);
    ASSERT_FALSE(st) << c.what;
    EXPECT_THAT(st.error().text(), HasSubstr(c.error)) << c.what;
    EXPECT_FALSE(st.error().isLocation()) << c.what << ": returned unwrapped";
  }
  EXPECT_TRUE(db.DriverNames().empty());
  EXPECT_EQ(db.Connects(), 0);
  EXPECT_EQ(send.calls, 0);
}

TEST_F(ArcServeUDPExecute, DriverFailuresComeBackWrapped) {
  struct Case {
    std::string what;
    std::function<void(FakeDatabase&)> fail;
    std::string error;
  } cases[] = {
      {"Get", [](FakeDatabase& d) { d.FailGet(utils::Error("driver not supported: mssql")); },
       "driver not supported: mssql"},
      {"Setup", [](FakeDatabase& d) { d.FailSetup(utils::Error("field DatabasePort not found in config")); },
       "field DatabasePort not found in config"},
      {"Connect", [](FakeDatabase& d) { d.FailConnect(utils::Error("error connection with MSSQL: refused")); },
       "error connection with MSSQL: refused"},
  };
  for (const auto& c : cases) {
    FakeDatabase failing;
    auto guard = failing.Install();
    c.fail(failing);
    auto st = Run(GoodSettings());
    ASSERT_FALSE(st) << c.what;
    EXPECT_THAT(st.error().text(),
                StartsWith("Error: " + c.error + "\nPath: imports/arcServeUDP/arcServeUDPV9/client.cpp:"))
        << c.what;
    EXPECT_TRUE(st.error().isLocation()) << c.what;
    EXPECT_THAT(st.error().file(), HasSubstr("imports/arcServeUDP/arcServeUDPV9/client.cpp")) << c.what;
    EXPECT_TRUE(failing.Queries().empty()) << c.what;
  }
  EXPECT_EQ(send.calls, 0);
}

// A NULL where the scan wants a value fails the run naming the column and the job; nothing is sent.
TEST_F(ArcServeUDPExecute, ANullCellFailsTheRunNamingColumnAndJob) {
  struct Case {
    std::string column;
    int index;
  } cases[] = {{"policy_name", 1}, {"status", 4}, {"client", 8}, {"retention_flag", 11}};
  for (const auto& c : cases) {
    auto row = testdata::Job("555", "vm-z", "1", "0", "0", "", "1");
    row[c.column] = std::nullopt;
    FakeDatabase withNull;
    auto guard = withNull.Install();
    withNull.On("FROM as_edge_policy p", {.named = {{{"policy", "P"}, {"server", "s"}}}});
    withNull.On("j.jobType IN (0, 2, 3, 8, 22, 24, 91)", {.named = {testdata::Job("554", "vm-y", "1", "0", "0", "", "1"), row}});
    auto st = Run(GoodSettings());
    ASSERT_FALSE(st) << c.column;
    EXPECT_THAT(st.error().text(), HasSubstr(fmt::format("reading job 555: sql: Scan error on column index {}, name \"{}\": "
                                             "converting NULL to {} is unsupported",
                                             c.index, c.column, c.column == "status" || c.column == "retention_flag"
                                                                    ? "int64" : "string")));
    EXPECT_TRUE(st.error().isLocation());
    EXPECT_EQ(withNull.OpenCursors(), 0);
  }
  EXPECT_EQ(send.calls, 0);
}

TEST_F(ArcServeUDPExecute, QueryAndRecordFailuresEndTheRunBeforeSending) {
  struct Case {
    std::string what;
    std::function<void(FakeDatabase&)> add;
    std::string error;
  } cases[] = {
      {"the plan query fails",
       [](FakeDatabase& d) { d.On("FROM as_edge_policy p", {.queryError = utils::Error("Invalid object name")}); },
       "Invalid object name"},
      {"the job cursor breaks",
       [](FakeDatabase& d) {
         d.On("FROM as_edge_policy p", {.columns = testdata::kPolicyColumns});
         d.On("j.jobType IN (0, 2, 3, 8, 22, 24, 91)",
              {.named = {testdata::Job("1", "a", "1", "0", "0", "", "1"), testdata::Job("2", "b", "1", "0", "0", "", "1")},
               .cursorError = utils::Error("connection reset"), .rowsBeforeError = 1});
       },
       "connection reset"},
      {"a job's log time cannot be read",
       [](FakeDatabase& d) {
         d.On("FROM as_edge_policy p", {.columns = testdata::kPolicyColumns});
         d.On("j.jobType IN (0, 2, 3, 8, 22, 24, 91)",
              {.named = {testdata::Job("9", "a", "3", "0", "0", "later_2_x", "1")}});
       },
       "job 9: parsing time \"later\""},
      {"a restore's size is beyond 64 bits",
       [](FakeDatabase& d) {
         d.On("FROM as_edge_policy p", {.columns = testdata::kPolicyColumns});
         d.On("j.jobType IN (0, 2, 3, 8, 22, 24, 91)", {.columns = testdata::kJobColumns});
         d.On("j.jobType IN (1, 5, 10, 42)",
              {.named = {{{"session_id", "31"}, {"start_time", "2024-03-01T12:00:00"},
                          {"end_time", "2024-03-01T12:00:00"}, {"jobStatus", "1"}, {"logs", "Restored 9000 PB"}}}});
       },
       "restore job 31: size 9000 PB out of range"},
  };
  for (const auto& c : cases) {
    FakeDatabase failing;
    auto guard = failing.Install();
    c.add(failing);
    auto st = Run(GoodSettings());
    ASSERT_FALSE(st) << c.what;
    EXPECT_THAT(st.error().text(), HasSubstr(c.error)) << c.what;
    EXPECT_EQ(failing.OpenCursors(), 0) << c.what;
  }
  EXPECT_EQ(send.calls, 0);
}

TEST_F(ArcServeUDPExecute, TheSendFailureIsTheRunsFailure) {
  testdata::AddRun(db);
  send.reply = utils::Failf("upload refused");
  auto st = Run(GoodSettings());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(send.calls, 1);
}

TEST(ArcServeUDPRegistry, RegisteredAsVersionNine) {
  auto ex = imports::FindExecutor("Arcserve UDP", "9");
  ASSERT_NE(ex, nullptr);
  EXPECT_NE(dynamic_cast<ArcServeUDP*>(ex.get()), nullptr);
}

}  // namespace
}  // namespace arcServeUDPV9
