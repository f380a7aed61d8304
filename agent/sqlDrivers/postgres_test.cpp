/*
 * Tests the PostgreSQL driver at three levels: the connection text as a plain string, a connect to
 * a loopback socket that never answers, and queries against a real server found through
 * TestPostgresConfig. The server tests share a fixture that skips them when there is no such
 * server, builds the driver and reads first columns as text. Some also look at the pool
 * afterwards, because a cursor that is not read to its end would keep its connection from taking
 * the next query.
 */
#include "sqlDrivers/postgres/postgres.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/sql/pg_server.h"
#include "sqlDrivers/literals.h"
#include "sqlDrivers/setup.h"

namespace {

using sqlDrivers::PostgresConfig;
using testsupport::sql::TestPostgresConfig;

// The names are those in the driver's kFields list.
sqlDrivers::Fields ConfigFieldsOf(const PostgresConfig& c) {
  return {{"DatabaseHost", c.DatabaseHost}, {"DatabasePort", c.DatabasePort}, {"DatabaseName", c.DatabaseName},
          {"Username", c.Username},         {"Password", c.Password}};
}

}  // namespace

namespace sqlDrivers {
// Lets the tests hand the driver's own record to Setup.
Fields ConfigFields(const PostgresConfig& c) { return ConfigFieldsOf(c); }
}  // namespace sqlDrivers

namespace {

TEST(PostgresConnectionText, QuotesEveryTextValue) {
  // The password is pa ss'w\o=rd once C++ escaping is removed. The quote and the backslash each
  // gain a backslash, while the blank and the equals sign need no more than the surrounding
  // quotes.
  PostgresConfig c{"db host", 5433, "cat'alog", "us\\er", "pa ss'w\\o=rd"};
  EXPECT_EQ(sqlDrivers::PostgresConnectionText(c),
            "host='db host' port=5433 dbname='cat\\'alog' user='us\\\\er' password='pa ss\\'w\\\\o=rd' "
            "sslmode=prefer connect_timeout=30");
  // Empty values keep their key and quotes. The 30 is the default of PostgresConnectSeconds, so a
  // test that changes it has to put it back.
  EXPECT_EQ(sqlDrivers::PostgresConnectionText(PostgresConfig{}),
            "host='' port=0 dbname='' user='' password='' sslmode=prefer connect_timeout=30");
}

class PostgresServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = TestPostgresConfig();
    // Skipping inside SetUp also keeps the test body from running.
    if (!c) GTEST_SKIP() << testsupport::sql::kNoPostgresServer;
    config_ = *c;
  }
  std::unique_ptr<sqlDrivers::SQLDriver> Connected() {
    auto d = sqlDrivers::Build("postgres", config_);
    EXPECT_TRUE(d) << d.error().text();
    // A failed build has already been recorded and gives null, so callers assert on the pointer
    // before using it.
    return d ? std::move(*d) : nullptr;
  }
  // The first column of every row as text ("NULL" for a null).
  static std::vector<std::string> Column0(sqlDrivers::SQLDriver& d, const std::string& q, utils::Status* st = nullptr) {
    std::vector<std::string> out;
    // Rows are collected as they arrive, so after a query that fails halfway the caller still gets
    // those read before the error.
    auto r = d.Query(q, [&](sqlDrivers::Rows& rows) -> utils::Status {
      while (rows.Next()) {
        auto v = rows.NullString(0);
        if (!v) return std::unexpected(v.error());
        out.push_back(v->value_or("NULL"));
      }
      return utils::Ok();
    });
    // With st the caller judges the outcome; without it a failure counts against the test.
    if (st) *st = r;
    else EXPECT_TRUE(r) << r.error().text();
    return out;
  }
  PostgresConfig config_;
};

// A server that takes the connection and never says a word: opening gives up instead of waiting forever.
TEST(PostgresConnect, ASilentServerTimesOut) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int saved = sqlDrivers::PostgresConnectSeconds;
  sqlDrivers::PostgresConnectSeconds = 2;
  // The kernel completes the handshake from the listen queue; nothing more ever comes.
  auto d = sqlDrivers::Build("postgres", PostgresConfig{"127.0.0.1", ntohs(addr.sin_port), "db", "user", "pw"});
  // Restored before the assertions, because a failed ASSERT returns at once and would leave the
  // short limit to later tests.
  sqlDrivers::PostgresConnectSeconds = saved;
  ::close(listener);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("timeout"), std::string::npos) << d.error().text();
}

TEST_F(PostgresServer, ConnectsWithAPasswordOfQuotesBackslashesAndBlanks) {
  // Guards the test's own premise: a password without any of these characters would connect even
  // if the quoting did nothing.
  ASSERT_NE(config_.Password.find_first_of("'\\ "), std::string::npos) << "the test role's password is too plain";
  auto d = Connected();
  ASSERT_TRUE(d);
  EXPECT_EQ(Column0(*d, "SELECT current_user"), std::vector<std::string>{config_.Username});
  // The server has no TLS; asking for it only when offered still connects.
  EXPECT_EQ(Column0(*d, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
            std::vector<std::string>{"false"});
}

TEST_F(PostgresServer, ConnectFailuresNameTheStep) {
  PostgresConfig bad = config_;
  // One extra character makes the login wrong while host, port and database stay right.
  bad.Password += "x";
  auto d = sqlDrivers::Build("postgres", bad);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().text().starts_with("failed to open PostgreSQL connection: ")) << d.error().text();
  EXPECT_NE(d.error().text().find("password authentication failed"), std::string::npos) << d.error().text();
  // The libpq error stays available beneath the prefix.
  ASSERT_NE(d.error().cause(), nullptr);

  // Starts again from the good settings, so the database name is the one thing wrong.
  bad = config_;
  bad.DatabaseName = "no_such_db";
  d = sqlDrivers::Build("postgres", bad);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("no_such_db"), std::string::npos) << d.error().text();
}

TEST_F(PostgresServer, LiteralsRoundTripWhateverTheStringSetting) {
  auto d = Connected();
  ASSERT_TRUE(d);
  const std::vector<std::string> values = {"O'Brien", "C:\\dir\\", "\\'", "a\\'; SELECT 'x", "'", "", "ümlaut \\n"};
  for (const char* setting : {"on", "off"}) {
    for (const auto& v : values) {
      std::string q = fmt::format("SET standard_conforming_strings = {}; SELECT {}", setting,
                                  sqlDrivers::PostgresLiteral(v));
      // Taking the status here lets the assertion stop the test and show the query that failed.
      utils::Status st;
      auto got = Column0(*d, q, &st);
      ASSERT_TRUE(st) << q << ": " << st.error().text();
      EXPECT_EQ(got, std::vector<std::string>{v}) << q;
    }
  }
  // The alias names two columns, so the statement is valid only if the list yields two separate
  // items.
  EXPECT_EQ(Column0(*d, "SELECT v FROM (VALUES (" + sqlDrivers::PostgresLiteralList({"a'", "b\\"}) + ")) t(v, w)"),
            std::vector<std::string>{"a'"});
}

TEST_F(PostgresServer, ReadsColumnKinds) {
  auto d = Connected();
  ASSERT_TRUE(d);
  auto st = d->Query(
      "SELECT 9007199254740993::bigint AS big, true AS flag, '\\x00ff41'::bytea AS raw, "
      "'00112233-4455-6677-8899-aabbccddeeff'::uuid AS id, NULL::text AS nothing, "
      "'2024-05-01 10:00:00+00'::timestamptz AS at, 2.5::numeric AS num, 'tëxt' AS t",
      [](sqlDrivers::Rows& rows) -> utils::Status {
        // The columns are known before the first Next, because the driver reads up to the first
        // result set before it calls the handler.
        EXPECT_EQ(rows.Columns().size(), 8u);
        EXPECT_EQ(rows.Columns()[0].name, "big");
        if (!rows.Next()) return utils::Failf("no row");
        // This is 2^53 + 1, which a double cannot hold, so the check fails if integers pass
        // through floating point.
        EXPECT_EQ(*rows.Int64(0), 9007199254740993);
        EXPECT_TRUE(*rows.Bool(1));
        // The length is given because the first byte is zero and would end a C string.
        EXPECT_EQ(*rows.Bytes(2), std::string("\x00\xff\x41", 3));
        // The value is held as 16 raw bytes, so the dashed form is rebuilt when it is read as a
        // string.
        EXPECT_EQ(*rows.String(3), "00112233-4455-6677-8899-aabbccddeeff");
        EXPECT_EQ(rows.Bytes(3)->size(), 16u);
        EXPECT_TRUE(rows.IsNull(4));
        // String reports an error on a null, whereas NullString, used in Column0, has a way to
        // return one.
        EXPECT_FALSE(rows.String(4));
        EXPECT_EQ(rows.Time(5)->unix, 1714557600);
        EXPECT_DOUBLE_EQ(*rows.Float64(6), 2.5);
        EXPECT_EQ(*rows.String(7), "tëxt");
        EXPECT_FALSE(rows.Next());
        return utils::Ok();
      });
  EXPECT_TRUE(st) << st.error().text();
}

TEST_F(PostgresServer, QueryHandlerAndCursorErrors) {
  auto d = Connected();
  ASSERT_TRUE(d);
  // The pool is visible only on the concrete driver, not through SQLDriver.
  auto* pg = dynamic_cast<sqlDrivers::PostgresDriver*>(d.get());
  ASSERT_NE(pg, nullptr);

  // A query the server refuses: its error, and the handler never runs.
  bool called = false;
  auto st = d->Query("SELEC 1", [&](sqlDrivers::Rows&) { called = true; return utils::Ok(); });
  ASSERT_FALSE(st);
  EXPECT_FALSE(called);
  EXPECT_NE(st.error().text().find("syntax error"), std::string::npos) << st.error().text();

  // Rows arrive, then the server fails: the cursor's error once the handler has seen the rows before it.
  const std::string failing = "SELECT 10 / (3 - g) FROM generate_series(1, 5) g";
  // The rows are 10 / 2 = 5 and 10 / 1 = 10; the third value makes the divisor zero, so the error
  // arrives after two good rows.
  std::vector<std::string> seen = Column0(*d, failing, &st);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("division by zero"), std::string::npos) << st.error().text();
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "10"}));

  // The handler's error wins over the cursor's.
  st = d->Query(failing, [](sqlDrivers::Rows& rows) -> utils::Status {
    // Reads up to the failure, so both errors exist when the handler returns its own.
    while (rows.Next()) {
    }
    return utils::Failf("handler says no");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "handler says no");

  // A handler that stops early without error: no error, and the cursor is closed so the connection is free.
  st = d->Query("SELECT g FROM generate_series(1, 100000) g", [](sqlDrivers::Rows& rows) {
    // Takes one row of 100000, which leaves the cursor far from its end when the handler returns.
    rows.Next();
    return utils::Ok();
  });
  EXPECT_TRUE(st) << st.error().text();
  // One open and one idle mean the connection went back to the pool, neither dropped as broken nor
  // replaced by a second.
  EXPECT_EQ(pg->pool()->OpenCount(), 1);
  EXPECT_EQ(pg->pool()->IdleCount(), 1);
  EXPECT_EQ(Column0(*d, "SELECT 'after'"), std::vector<std::string>{"after"});

  // Statements without rows before the select are passed over; a text with no rows at all gives none.
  EXPECT_EQ(Column0(*d, "SET TIME ZONE 'UTC'; SELECT 'x'"), std::vector<std::string>{"x"});
  EXPECT_TRUE(Column0(*d, "SET TIME ZONE 'UTC'").empty());
  EXPECT_TRUE(Column0(*d, "SELECT 1 WHERE false").empty());
}

TEST_F(PostgresServer, NestedQueriesUseASecondConnection) {
  auto d = Connected();
  ASSERT_TRUE(d);
  std::vector<std::string> inner;
  auto st = d->Query("SELECT g FROM generate_series(1, 3) g", [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      // The outer cursor holds its connection while rows are still coming, so this query needs
      // another one from the pool. For the first row it runs SELECT 1 * 10.
      auto v = Column0(*d, "SELECT " + *rows.String(0) + " * 10");
      inner.insert(inner.end(), v.begin(), v.end());
    }
    return utils::Ok();
  });
  EXPECT_TRUE(st) << st.error().text();
  EXPECT_EQ(inner, (std::vector<std::string>{"10", "20", "30"}));
}

TEST_F(PostgresServer, PoolRenewsConnectionsAfterAnHour) {
  // Replaces the default clock for the length of the test. The destructor puts the old one back
  // even when an assertion returns early, and as this is declared before the driver, the driver is
  // destroyed while the fake clock is still in place.
  struct FakeNow {
    std::function<int64_t()> saved = utils::DefaultClock().now;
    int64_t now = 1'700'000'000;
    FakeNow() { utils::DefaultClock().now = [this] { return now; }; }
    ~FakeNow() { utils::DefaultClock().now = saved; }
  } clock;
  auto d = Connected();
  ASSERT_TRUE(d);
  auto* pg = dynamic_cast<sqlDrivers::PostgresDriver*>(d.get());
  // The server process id tells connections apart, as each connection has its own process.
  auto pid = [&] { return Column0(*d, "SELECT pg_backend_pid()"); };
  auto first = pid();
  // One second short of the 3600 limit the connection is kept; one more second renews it. The use
  // at 3599 does not extend its life, so the hour runs from the opening and not from the last use.
  clock.now += 3599;
  auto stillSame = pid();
  clock.now += 1;
  auto renewed = pid();
  EXPECT_EQ(first, stillSame);
  EXPECT_NE(stillSame, renewed);
  // The expired connection was closed, not left open beside the new one.
  EXPECT_EQ(pg->pool()->OpenCount(), 1);
  EXPECT_EQ(sqlDrivers::PostgresPoolLimits.maxIdle, 5);
  EXPECT_EQ(sqlDrivers::PostgresPoolLimits.maxOpen, 10);
}

}  // namespace
