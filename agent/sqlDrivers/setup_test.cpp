/*
 * Checks picking a driver by name, handing it a connection record, and parsing a port setting, all
 * without reaching a database. Small record types supply their fields through ConfigFields as name
 * and value pairs, and the variants each spoil one field so that a single rule is tested. Setup is
 * run on a driver from Get or on one built directly, and its exact error texts are compared. Build
 * is tried only with input that fails before Connect, and Query only on a driver that was never
 * connected.
 */
#include "sqlDrivers/setup.h"

#include <gtest/gtest.h>

#include <map>

#include "enums/enums.h"
#include "sqlDrivers/mssql/mssql.h"
#include "sqlDrivers/postgres/postgres.h"

namespace {

using sqlDrivers::Config;
using sqlDrivers::Fields;

// An importer's record with every field both drivers read, plus one of its own.
struct FullRecord {
  std::string DatabaseType = "mssql";
  std::string DatabaseInstance = "SQL01";
  std::string DatabaseHost = "db.example";
  int64_t DatabasePort = 1433;
  std::string DatabaseName = "VeeamBackup";
  bool UseWindowsAuth = true;
  std::string Username = "svc";
  std::string Password = "p;w";
};
// The strings here are what a driver's Setup looks up, so a field renamed in the struct alone
// changes nothing for the driver. Both the name and the kind of the value matter: DatabasePort
// goes in as int64_t and UseWindowsAuth as bool.
Fields ConfigFields(const FullRecord& r) {
  return {{"DatabaseType", r.DatabaseType}, {"DatabaseInstance", r.DatabaseInstance},
          {"DatabaseHost", r.DatabaseHost}, {"DatabasePort", r.DatabasePort},
          {"DatabaseName", r.DatabaseName}, {"UseWindowsAuth", r.UseWindowsAuth},
          {"Username", r.Username},         {"Password", r.Password}};
}

// Only what the PostgreSQL driver reads.
struct PgRecord {
  std::string DatabaseHost = "pg.example";
  int64_t DatabasePort = 5432;
  std::string DatabaseName = "catalog";
  std::string Username = "u";
  std::string Password = "p";
};
Fields ConfigFields(const PgRecord& r) {
  return {{"DatabaseHost", r.DatabaseHost}, {"DatabasePort", r.DatabasePort}, {"DatabaseName", r.DatabaseName},
          {"Username", r.Username},         {"Password", r.Password}};
}

// The port number is the usual 1433; only its width is wrong, which shows that Setup checks the
// kind and does not widen the value.
struct Port32Record {
  int32_t DatabasePort = 1433;
};
Fields ConfigFields(const Port32Record& r) {
  FullRecord f;
  Fields out = ConfigFields(f);
  // Replaces one value in an otherwise complete list, so a refusal can come only from the port.
  for (auto& x : out)
    if (x.name == "DatabasePort") x.value = r.DatabasePort;
  return out;
}

// Holds no data itself; its ConfigFields takes the default FullRecord and removes one entry,
// leaving seven of the eight.
struct NoPasswordRecord {};
Fields ConfigFields(const NoPasswordRecord&) {
  Fields out = ConfigFields(FullRecord{});
  std::erase_if(out, [](const sqlDrivers::Field& f) { return f.name == "Password"; });
  return out;
}

struct TextAuthRecord {};  // UseWindowsAuth held as a text
// The field is present under the right name but holds a string, which separates the "must be of
// type" error from "not found".
Fields ConfigFields(const TextAuthRecord&) {
  Fields out = ConfigFields(FullRecord{});
  for (auto& x : out)
    if (x.name == "UseWindowsAuth") x.value = std::string("windows");
  return out;
}

TEST(SqlDriversGet, NamesAreExactAndCaseSensitive) {
  // The temporary result owns the driver until the end of the whole expression, so the raw pointer
  // is still valid for the cast. The casts also show that a linked TestDriver, if there is one,
  // lets these names through to the real drivers.
  EXPECT_NE(dynamic_cast<sqlDrivers::MSSQLDriver*>(sqlDrivers::Get(enums::SQLDrivers.MSSQL)->get()), nullptr);
  EXPECT_NE(dynamic_cast<sqlDrivers::PostgresDriver*>(sqlDrivers::Get(enums::SQLDrivers.POSTGRES)->get()), nullptr);
  EXPECT_EQ(enums::SQLDrivers.MSSQL, "mssql");
  EXPECT_EQ(enums::SQLDrivers.POSTGRES, "postgres");
  // Covers wrong case, a longer spelling, empty text, a leading space and an unknown name: nothing
  // is trimmed or folded before the comparison.
  for (std::string name : {"MSSQL", "Postgres", "postgresql", "", " mssql", "sqlite"}) {
    auto d = sqlDrivers::Get(name);
    ASSERT_FALSE(d) << name;
    EXPECT_EQ(d.error().text(), "driver not supported: " + name);
  }
  // Every Get makes a driver of its own.
  auto a = sqlDrivers::Get("postgres"), b = sqlDrivers::Get("postgres");
  // Both drivers are alive here, so different addresses mean different objects.
  EXPECT_NE(a->get(), b->get());
}

// One record handed to one driver, with the exact error text expected from Setup.
struct SetupCase {
  const char* what;
  std::string driver;
  Config config;
  std::string error;  // empty: accepted
};


std::vector<SetupCase> SetupCases() {
  // The addresses of full and pg go into the returned cases, so static storage keeps the records
  // alive after this function returns.
  static FullRecord full;
  static PgRecord pg;
  // A typed null pointer, so it goes in as a reference to a record that is absent; it must give
  // the same "got invalid" as an empty Config.
  static const FullRecord* nullRecord = nullptr;
  return {
      {"mssql record by value", "mssql", full, ""},
      {"mssql record by reference", "mssql", &full, ""},
      {"postgres ignores instance and auth fields", "postgres", full, ""},
      {"postgres needs only five fields", "postgres", pg, ""},
      {"postgres record by reference", "postgres", &pg, ""},
      {"empty reference", "mssql", nullRecord, "config must be a struct, got invalid"},
      {"empty reference postgres", "postgres", nullRecord, "config must be a struct, got invalid"},
      {"absent value", "mssql", Config(), "config must be a struct, got invalid"},
      {"a text", "postgres", std::string("host=x"), "config must be a struct, got string"},
      {"a map", "mssql", std::map<std::string, std::string>{{"DatabaseHost", "x"}},
       "config must be a struct, got map"},
      {"a number", "mssql", 5, "config must be a struct, got int32"},
      {"32-bit port", "mssql", Port32Record{}, "field DatabasePort must be of type int, got int32"},
      {"32-bit port postgres", "postgres", Port32Record{}, "field DatabasePort must be of type int, got int32"},
      {"no password", "mssql", NoPasswordRecord{}, "field Password not found in config"},
      {"no password postgres", "postgres", NoPasswordRecord{}, "field Password not found in config"},
      {"auth as text", "mssql", TextAuthRecord{}, "field UseWindowsAuth must be of type bool, got string"},
      {"auth as text ignored by postgres", "postgres", TextAuthRecord{}, ""},
  };
}

TEST(SqlDriversSetup, ChecksTheRecordByFieldNameAndKind) {
  for (const auto& c : SetupCases()) {
    SCOPED_TRACE(c.what);
    auto d = sqlDrivers::Get(c.driver);
    ASSERT_TRUE(d);
    // Setup alone, without Connect: the record is judged before any connection is tried.
    auto st = (*d)->Setup(c.config);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a success.
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
}

TEST(SqlDriversSetup, MSSQLNeedsAllSevenFields) {
  sqlDrivers::MSSQLDriver d;
  // PgRecord has five of the seven fields and lacks DatabaseInstance and UseWindowsAuth.
  // DatabaseType in FullRecord is not among the seven.
  auto st = d.Setup(PgRecord{});
  ASSERT_FALSE(st);
  // Either missing field may be named.
  EXPECT_TRUE(st.error().text() == "field DatabaseInstance not found in config" ||
              st.error().text() == "field UseWindowsAuth not found in config")
      << st.error().text();
}

TEST(SqlDriversSetup, CopiesValuesAndKeepsThemAfterAFailure) {
  sqlDrivers::MSSQLDriver d;
  FullRecord r;
  ASSERT_TRUE(d.Setup(r));
  EXPECT_EQ(d.config().DatabaseInstance, "SQL01");
  EXPECT_EQ(d.config().DatabaseHost, "db.example");
  EXPECT_EQ(d.config().DatabasePort, 1433);
  EXPECT_EQ(d.config().DatabaseName, "VeeamBackup");
  EXPECT_TRUE(d.config().UseWindowsAuth);
  EXPECT_EQ(d.config().Username, "svc");
  EXPECT_EQ(d.config().Password, "p;w");
  ASSERT_FALSE(d.Setup(Port32Record{}));
  // The refused record does not empty the driver's settings; the host from the earlier Setup can
  // still be read.
  EXPECT_EQ(d.config().DatabaseHost, "db.example");

  // Setup may be repeated; the new values replace the old ones.
  r.DatabaseHost = "other";
  // Passed by address this time, and the changed host must be picked up.
  ASSERT_TRUE(d.Setup(&r));
  EXPECT_EQ(d.config().DatabaseHost, "other");

  sqlDrivers::PostgresDriver p;
  ASSERT_TRUE(p.Setup(PgRecord{}));
  EXPECT_EQ(p.config().DatabaseHost, "pg.example");
  EXPECT_EQ(p.config().DatabasePort, 5432);
  EXPECT_EQ(p.config().Password, "p");
}

TEST(SqlDriversBuild, ReturnsTheFirstErrorUnwrappedAndNoDriver) {
  // The capital P makes Get fail, so Setup is not reached.
  auto d = sqlDrivers::Build("Postgres", PgRecord{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "driver not supported: Postgres");

  // Here Get succeeds and Setup refuses the 32-bit port, so Build returns before Connect and no
  // server is needed.
  d = sqlDrivers::Build("postgres", Port32Record{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "field DatabasePort must be of type int, got int32");
  // No cause means that Build passed the driver's error on without wrapping it in another.
  EXPECT_EQ(d.error().cause(), nullptr);
}

TEST(SqlDriversQuery, RefusedBeforeConnect) {
  for (std::string name : {"mssql", "postgres"}) {
    auto d = sqlDrivers::Get(name);
    bool called = false;
    // The callback only records that it ran; a refused query must return its error without handing
    // out any rows.
    auto st = (*d)->Query("SELECT 1", [&](sqlDrivers::Rows&) { called = true; return utils::Ok(); });
    ASSERT_FALSE(st) << name;
    EXPECT_FALSE(called);
  }
}

}  // namespace

namespace {

// PortSetting strips one leading '+' and requires the number to use up the whole text. "0x599"
// stops after the 0 and "1433 " before the space, so both are refused. The twenty nines are all
// digits and are read to the end, which is why they get the range error instead. "-1" passes,
// since only the form is checked and not whether the port is usable.
TEST(SqlDriversPortSetting, DecimalIntegersOnly) {
  struct Case {
    std::string value;
    std::string want;  // the port, or the error
  } cases[] = {
      {"1433", "1433"},
      {"+1433", "1433"},
      {"-1", "-1"},
      {"", "invalid database_port \"\": not a decimal integer"},
      {"+", "invalid database_port \"+\": not a decimal integer"},
      {" 1433", "invalid database_port \" 1433\": not a decimal integer"},
      {"1433 ", "invalid database_port \"1433 \": not a decimal integer"},
      {"14x3", "invalid database_port \"14x3\": not a decimal integer"},
      {"0x599", "invalid database_port \"0x599\": not a decimal integer"},
      {"99999999999999999999", "invalid database_port \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = sqlDrivers::PortSetting(c.value);
    // Turns either outcome into text, so one column of the table can hold ports and errors alike.
    EXPECT_EQ(got ? std::to_string(*got) : got.error().text(), c.want) << c.value;
  }
}

}  // namespace
