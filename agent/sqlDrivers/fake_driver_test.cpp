/*
 * Exercises FakeDatabase through the same SQLDriver interface the real drivers offer. A test
 * registers fixtures by query text, gets a driver from Build or Get while an Install guard is
 * alive, or straight from NewDriver, and runs queries through Ask. Ask flattens the result into
 * strings, and the test then compares these with what the FakeDatabase recorded: queries,
 * refusals, connects and open cursors. A driver from NewDriver has to be connected before it is
 * queried, while Build has already done so.
 */
#include "support/sql/fake_driver.h"
#include "sqlDrivers/mssql/mssql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testsupport::sql::FakeDatabase;
using testsupport::sql::FakeResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Rec {
  std::string DatabaseInstance, DatabaseHost;
  int64_t DatabasePort = 1433;
  std::string DatabaseName;
  bool UseWindowsAuth = false;
  std::string Username, Password;
};
// The names and value kinds match kFields in config.cpp, with the port as int64_t because Setup
// reads it back as that. The first test counts these seven pairs in LastSetup.
sqlDrivers::Fields ConfigFields(const Rec& r) {
  return {{"DatabaseInstance", r.DatabaseInstance}, {"DatabaseHost", r.DatabaseHost},
          {"DatabasePort", r.DatabasePort},         {"DatabaseName", r.DatabaseName},
          {"UseWindowsAuth", r.UseWindowsAuth},     {"Username", r.Username},
          {"Password", r.Password}};
}

// Every row of a query, its cells joined by "|" (NULL as "NULL"), and the column names.
struct Answer {
  std::vector<std::string> columns, rows;
  utils::Status st = utils::Ok();
};
// Rows gathered before a failure stay in the Answer beside the status, so a test can check both.
// The handler returns Ok once Next gives false, so a cursor error reaches st through Query's own
// result.
Answer Ask(sqlDrivers::SQLDriver& d, const std::string& q) {
  Answer a;
  a.st = d.Query(q, [&](sqlDrivers::Rows& rows) -> utils::Status {
    // Names are copied before the first Next, so they are there even when no row follows.
    for (const auto& c : rows.Columns()) a.columns.push_back(c.name);
    while (rows.Next()) {
      std::string line;
      for (size_t i = 0; i < rows.Columns().size(); ++i) {
        auto s = rows.NullString(static_cast<int>(i));
        // A cell that cannot be read ends the handler with its error, and the half-built line is
        // not added.
        if (!s) return std::unexpected(s.error());
        // The separator goes before each cell but the first, so "7", "D" and a NULL give
        // "7|D|NULL".
        line += (i ? "|" : "") + (*s ? **s : std::string("NULL"));
      }
      a.rows.push_back(line);
    }
    return utils::Ok();
  });
  return a;
}

TEST(FakeSqlDriver, AnswersByFixtureAndRecordsQueries) {
  FakeDatabase db;
  // The reset fixture holds two rows but fails after one, which lets the test see both the row "a"
  // and the error.
  db.On("FROM jobs", {.columns = {"name"}, .rows = {{"a"}, {"b"}}})
      .OnExact("SELECT @@SERVERNAME;", {.columns = {""}, .rows = {{"S1"}}})
      .OnExact("EXEC boom", {.queryError = utils::Error("Invalid object name 'x'.")})
      .On("FROM reset", {.columns = {"name"}, .rows = {{"a"}, {"b"}}, .cursorError = utils::Error("reset"),
                         .rowsBeforeError = 1});
  Rec rec;
  // The guard has to stay alive while Build looks the driver up, since its end puts the earlier
  // drivers back.
  auto installed = db.Install();
  auto d = sqlDrivers::Build("mssql", rec);
  ASSERT_TRUE(d) << d.error().text();
  // Build has set up and connected the driver by now, so one connect is counted before any query
  // runs.
  EXPECT_EQ(db.Connects(), 1);
  EXPECT_THAT(Ask(**d, "SELECT name FROM jobs").rows, ElementsAre("a", "b"));
  EXPECT_THAT(Ask(**d, "SELECT @@SERVERNAME;").rows, ElementsAre("S1"));
  auto boom = Ask(**d, "EXEC boom");
  EXPECT_TRUE(boom.rows.empty());
  EXPECT_EQ(boom.st.error().text(), "Invalid object name 'x'.");
  auto reset = Ask(**d, "SELECT name FROM reset");
  EXPECT_THAT(reset.rows, ElementsAre("a"));
  EXPECT_EQ(reset.st.error().text(), "reset");
  // A query without a fixture fails with its own text in the message, and it is still recorded in
  // Queries below.
  EXPECT_EQ(Ask(**d, "SELECT 1 AS one").st.error().text(), "fake driver: no fixture for query: SELECT 1 AS one");
  EXPECT_THAT(db.Queries(), ElementsAre("SELECT name FROM jobs", "SELECT @@SERVERNAME;", "EXEC boom",
                                        "SELECT name FROM reset", "SELECT 1 AS one"));
  EXPECT_THAT(db.DriverNames(), ElementsAre("mssql"));
  // Five queries ran, three of them failing, and none may leave a cursor open.
  EXPECT_EQ(db.OpenCursors(), 0);
  EXPECT_TRUE(db.Refusals().empty());
  ASSERT_TRUE(db.LastSetup());
  EXPECT_EQ(db.LastSetup()->size(), 7u);
}

// Fixture rows are named; the answer's columns follow the query's select list, whatever order it names them in.
TEST(FakeSqlDriver, AnswersInTheOrderOfTheSelectList) {
  const FakeResult backups{.named = {{{"id", "7"}, {"type", "D"}, {"size", "1024"}, {"expires", std::nullopt}},
                                     {{"id", "8"}, {"type", "L"}, {"size", "2"}, {"expires", "99"}}}};
  struct Case {
    const char* query;
    std::vector<std::string> columns;
    std::vector<std::string> rows;
  };
  // In the third text the names come from the aliases, so b.kind AS type is answered by the "type"
  // cell. The SET statement in front adds no column.
  const Case cases[] = {
      {"SELECT b.id, b.type, b.size, b.expires FROM backups b", {"id", "type", "size", "expires"},
       {"7|D|1024|NULL", "8|L|2|99"}},
      {"SELECT b.id, b.size, b.type, b.expires FROM backups b", {"id", "size", "type", "expires"},
       {"7|1024|D|NULL", "8|2|L|99"}},
      {"SET LANGUAGE English; SELECT b.backup_id AS id, b.expiry AS expires, b.kind AS type, b.bytes AS size "
       "FROM backups b WHERE b.finished >= '2024-05-01 00:00:00'",
       {"id", "expires", "type", "size"}, {"7|NULL|D|1024", "8|99|L|2"}},
  };
  for (const auto& c : cases) {
    // A fresh database for each case keeps one case's fixtures and records out of the next.
    FakeDatabase db;
    db.On("FROM backups", backups);
    auto d = db.NewDriver();
    ASSERT_TRUE(d->Connect());
    auto a = Ask(*d, c.query);
    // The streamed text is evaluated only when the assertion fails, which is also the only time
    // error() may be read.
    ASSERT_TRUE(a.st) << c.query << ": " << a.st.error().text();
    EXPECT_EQ(a.columns, c.columns) << c.query;
    EXPECT_EQ(a.rows, c.rows) << c.query;
  }
}

// A text the parser refuses, or a select list the fixture's columns do not answer, fails its query naming it.
TEST(FakeSqlDriver, RefusesTextsThatDoNotParseOrDoNotMatchTheFixture) {
  struct Case {
    const char* what;
    std::string query;
    std::string failure;
  };
  // A failure is matched as part of the message, so a case gives the whole text or just the piece
  // that tells it apart. Against the fixture's [id, type], a repeated column shows as [id, type,
  // type] and an expression without an alias as an empty name in [id, ].
  const Case cases[] = {
      {"not T-SQL", "SELECT id, FROM backups", "fake driver: the query does not parse as T-SQL: "},
      {"unbalanced", "SELECT (id FROM backups", "does not parse as T-SQL"},
      {"EXEC without an exact fixture", "EXEC xp_readerrorlog 0, 1, N'x', null, 'a', 'b';", "does not parse as T-SQL"},
      {"other prefix spelling", "SET LANGUAGE English;SELECT id, type FROM backups", "statements where one SELECT"},
      {"not a SELECT", "DELETE FROM backups", "is not a SELECT"},
      {"a column the fixture lacks", "SELECT id, kind FROM backups",
       "fake driver: the select list [id, kind] of the query answered by \"FROM backups\" does not match the "
       "fixture's columns [id, type]: SELECT id, kind FROM backups"},
      {"one column too many", "SELECT id, type, id AS type FROM backups", "[id, type, type]"},
      {"one column too few", "SELECT id FROM backups", "select list [id]"},
      {"an unnamed expression", "SELECT id, type + 'x' FROM backups", "select list [id, ]"},
      {"select star", "SELECT * FROM backups", "select list [*]"},
  };
  for (const auto& c : cases) {
    FakeDatabase db;
    db.ExpectRefusals();
    db.On("FROM backups", {.named = {{{"id", "1"}, {"type", "D"}}}});
    auto d = db.NewDriver();
    ASSERT_TRUE(d->Connect());
    auto a = Ask(*d, c.query);
    ASSERT_FALSE(a.st) << c.what;
    EXPECT_THAT(a.st.error().text(), HasSubstr(c.failure)) << c.what;
    // The refusal is recorded once, with the same text the caller got in the status.
    EXPECT_THAT(db.Refusals(), ElementsAre(a.st.error().text())) << c.what;
    EXPECT_EQ(db.OpenCursors(), 0);
  }
}

// The same texts through a PostgreSQL driver are not held to the T-SQL parser: they are answered in the
// fixture's column order.
TEST(FakeSqlDriver, PostgresTextsAreAnsweredUnparsed) {
  FakeDatabase db;
  db.On("backups", {.columns = {"id", "type"}, .rows = {{"1", "D"}}});
  auto d = db.NewDriver("postgres");
  ASSERT_TRUE(d->Connect());
  // LIMIT is not a T-SQL clause, so this text shows that the parser is not applied here.
  auto a = Ask(*d, "SELECT \"id\", \"type\" FROM backups LIMIT 10 OFFSET 0");
  ASSERT_TRUE(a.st) << a.st.error().text();
  EXPECT_THAT(a.rows, ElementsAre("1|D"));
}

TEST(FakeSqlDriver, ChecksRecordsLikeTheRealDriverAndInjectsFailures) {
  FakeDatabase db;
  auto installed = db.Install();
  // The driver name is valid here; it is the config that is wrong, as a plain string has no fields
  // to read.
  auto d = sqlDrivers::Build("postgres", std::string("text"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "config must be a struct, got string");
  EXPECT_FALSE(sqlDrivers::Get("MSSQL"));  // names outside the two still fail

  // The text carries the prefix that MSSQLDriver::Connect puts before a failed login, and Build
  // must hand it on unchanged.
  db.FailConnect(utils::Error("error connection with MSSQL: refused"));
  d = sqlDrivers::Build("mssql", Rec{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "error connection with MSSQL: refused");

  // Setup takes the config without connecting, so Query has nothing to run on. MSSQLDriver::Query
  // likewise fails while db_ is null, before it touches the handler.
  auto plain = db.NewDriver();
  ASSERT_TRUE(plain->Setup(Rec{}));
  EXPECT_FALSE(plain->Query("SELECT 1", {}));  // never connected

  // A failing Get is Get's own failure, and Build returns it before any Setup.
  db.FailGet(utils::Error("driver not supported: mssql"));
  // The injected error comes back word for word for either name, even though its text speaks of
  // mssql.
  for (const char* name : {"mssql", "postgres"}) {
    auto got = sqlDrivers::Get(name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().text(), "driver not supported: mssql");
  }
  EXPECT_FALSE(sqlDrivers::Build("mssql", Rec{}));
}

// Guards nest: the end of the inner one brings back the outer fake, and the end of the outer one
// brings back the real drivers. Each fake records just the names asked for while it was in place,
// so outer sees "postgres" and not the "mssql" that went to inner.
TEST(FakeSqlDriver, GuardRestoresTheDriversBeforeIt) {
  {
    FakeDatabase outer;
    auto outerGuard = outer.Install();
    {
      FakeDatabase inner;
      auto innerGuard = inner.Install();
      ASSERT_TRUE(sqlDrivers::Get("mssql"));
      EXPECT_EQ(inner.DriverNames().size(), 1u);
    }
    ASSERT_TRUE(sqlDrivers::Get("postgres"));
    EXPECT_THAT(outer.DriverNames(), ElementsAre("postgres"));
  }
  auto d = sqlDrivers::Get("mssql");
  ASSERT_TRUE(d);
  // The cast succeeds only for the real class, which proves that no fake is left installed.
  EXPECT_NE(dynamic_cast<sqlDrivers::MSSQLDriver*>(d->get()), nullptr);
}

}  // namespace
