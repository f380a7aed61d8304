#include "support/sql/fake_driver.h"
#include "sqlDrivers/mssql/mssql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testsupport::sql::FakeDatabase;
using ::testing::ElementsAre;

struct Rec {
  std::string DatabaseInstance, DatabaseHost;
  int64_t DatabasePort = 1433;
  std::string DatabaseName;
  bool UseWindowsAuth = false;
  std::string Username, Password;
};
sqlDrivers::Fields ConfigFields(const Rec& r) {
  return {{"DatabaseInstance", r.DatabaseInstance}, {"DatabaseHost", r.DatabaseHost},
          {"DatabasePort", r.DatabasePort},         {"DatabaseName", r.DatabaseName},
          {"UseWindowsAuth", r.UseWindowsAuth},     {"Username", r.Username},
          {"Password", r.Password}};
}

std::vector<std::string> Collect(sqlDrivers::SQLDriver& d, const std::string& q, utils::Status* out = nullptr) {
  std::vector<std::string> got;
  auto st = d.Query(q, [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      auto s = rows.String(0);
      if (!s) return std::unexpected(s.error());
      got.push_back(*s);
    }
    return utils::Ok();
  });
  if (out) *out = st;
  return got;
}

TEST(FakeSqlDriver, AnswersByFixtureAndRecordsQueries) {
  FakeDatabase db;
  db.On("FROM jobs", {.columns = {"name"}, .rows = {{"a"}, {"b"}}})
      .OnMatch([](const std::string& q) { return q.starts_with("SELECT @@"); }, {.columns = {"n"}, .rows = {{"S1"}}})
      .On("boom", {.queryError = utils::Error("Invalid object name 'x'.")})
      .On("reset", {.columns = {"name"}, .rows = {{"a"}, {"b"}}, .cursorError = utils::Error("reset"),
                    .rowsBeforeError = 1});
  Rec rec;
  auto installed = db.Install();
  auto d = sqlDrivers::Build("mssql", rec);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(db.Connects(), 1);
  EXPECT_THAT(Collect(**d, "SELECT name FROM jobs"), ElementsAre("a", "b"));
  EXPECT_THAT(Collect(**d, "SELECT @@SERVERNAME;"), ElementsAre("S1"));
  utils::Status st;
  EXPECT_TRUE(Collect(**d, "EXEC boom", &st).empty());
  EXPECT_EQ(st.error().text(), "Invalid object name 'x'.");
  EXPECT_THAT(Collect(**d, "reset", &st), ElementsAre("a"));
  EXPECT_EQ(st.error().text(), "reset");
  Collect(**d, "SELECT 1", &st);
  EXPECT_EQ(st.error().text(), "fake driver: no fixture for query: SELECT 1");
  EXPECT_THAT(db.Queries(),
              ElementsAre("SELECT name FROM jobs", "SELECT @@SERVERNAME;", "EXEC boom", "reset", "SELECT 1"));
  EXPECT_THAT(db.DriverNames(), ElementsAre("mssql"));
  EXPECT_EQ(db.OpenCursors(), 0);
  ASSERT_TRUE(db.LastSetup());
  EXPECT_EQ(db.LastSetup()->size(), 7u);
}

TEST(FakeSqlDriver, ChecksRecordsLikeTheRealDriverAndInjectsFailures) {
  FakeDatabase db;
  auto installed = db.Install();
  auto d = sqlDrivers::Build("postgres", std::string("text"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "config must be a struct, got string");
  EXPECT_FALSE(sqlDrivers::Get("MSSQL"));  // names outside the two still fail

  db.FailConnect(utils::Error("error connection with MSSQL: refused"));
  d = sqlDrivers::Build("mssql", Rec{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "error connection with MSSQL: refused");

  auto plain = db.NewDriver();
  ASSERT_TRUE(plain->Setup(Rec{}));
  EXPECT_FALSE(plain->Query("SELECT 1", {}));  // never connected
}

TEST(FakeSqlDriver, GuardRestoresTheRealDrivers) {
  {
    FakeDatabase db;
    auto installed = db.Install();
    ASSERT_TRUE(sqlDrivers::Get("mssql"));
    EXPECT_EQ(db.DriverNames().size(), 1u);
  }
  auto d = sqlDrivers::Get("mssql");
  ASSERT_TRUE(d);
  EXPECT_NE(dynamic_cast<sqlDrivers::MSSQLDriver*>(d->get()), nullptr);
}

}  // namespace
