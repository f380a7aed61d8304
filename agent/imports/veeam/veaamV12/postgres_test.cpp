// Whole runs of the importer against the real PostgreSQL server of the test script, on a small product schema
// created in the test database: the real texts run there (xpath, AT TIME ZONE, LIMIT, string_agg, the product's
// function). The schema is shared by every test of this file, so each holds the schema lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "imports/veeam/veaamV12/execute.h"
#include "support/imports/kit.h"
#include "support/imports/veeam/fixtures.h"
#include "support/imports/veeam/pg_database.h"
#include "support/sql/pg_server.h"
#include "utils/json.h"
#include "utils/times.h"

namespace veaamV12 {
namespace {

using testsupport::veeam::Id;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
namespace fx = testsupport::veeam;

int64_t Utc(unsigned d, unsigned h, unsigned m = 0) { return utils::FromCivil({2024, 5, d, h, m, 0}); }

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const std::optional<std::string>& tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    Set(tz);
  }
  ~ScopedTZ() { Set(saved_); }
  static void Set(const std::optional<std::string>& tz) {
    if (tz) setenv("TZ", tz->c_str(), 1);
    else unsetenv("TZ");
  }

 private:
  std::optional<std::string> saved_;
};

class VeeamPostgres : public testsupport::ImporterTest {
 protected:
  void SetUp() override {
    ImporterTest::SetUp();
    auto c = testsupport::sql::TestPostgresConfig();
    if (!c) GTEST_SKIP() << testsupport::sql::kNoPostgresServer;
    config = *c;
    lock = std::make_unique<testsupport::sql::PostgresSchemaLock>("veeam");
    auto d = fx::ConnectTestDatabase();
    ASSERT_TRUE(d) << d.error().text();
    db = std::move(*d);
    auto st = fx::CreateSchema(*db);
    ASSERT_TRUE(st) << st.error().text();
    st = fx::FillInstallation(*db);
    ASSERT_TRUE(st) << st.error().text();
  }

  std::map<std::string, std::string> Settings() {
    return {{"database_type", "postgres"},
            {"database_host", config.DatabaseHost},
            {"database_port", std::to_string(config.DatabasePort)},
            {"database_name", config.DatabaseName},
            {"database_authentication", "sql"},
            {"username", config.Username},
            {"password", config.Password}};
  }
  utils::Status Run(std::string start = fx::kStart, std::string end = fx::kEnd) {
    http::types::RetrieveConnectionParamsResponse p;
    p.Result.Settings = Settings();
    send = {};
    return VeeamBackup().Execute({}, p, start, end, utils::Zone::UTC(), send.Callback());
  }
  std::vector<std::string> SessionIds() {
    std::vector<std::string> ids;
    for (const auto& s : send.sessions) ids.push_back(s.SessionId);
    return ids;
  }

  sqlDrivers::PostgresConfig config;
  std::unique_ptr<testsupport::sql::PostgresSchemaLock> lock;
  std::unique_ptr<sqlDrivers::SQLDriver> db;
  testsupport::SendRecorder send;
};

TEST_F(VeeamPostgres, OneRunReadsTheInstallation) {
  ScopedTZ tz("Europe/Paris");
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);

  EXPECT_THAT(send.policies,
              UnorderedElementsAre(utils::Policy{"Daily", "vm1"}, utils::Policy{"Daily", "vbr-pg"},
                                   utils::Policy{"Copy", "f1"}, utils::Policy{"Copy", "f2"},
                                   utils::Policy{"Tape", "vm1"}, utils::Policy{"Tape", "vbr-pg"},
                                   utils::Policy{"Tape", "Other"}, utils::Policy{"Files to tape", "fs01"},
                                   utils::Policy{"Files to tape", "nfs01"}));

  // Stored local times of Paris (UTC+2 in May); the session at the window start is read, the one at its end
  // and the one at the missing-time mark are not.
  ASSERT_THAT(SessionIds(), ElementsAre(Id(40), Id(43), Id(44)));
  const auto& failed = send.sessions[0];
  EXPECT_EQ(failed.PolicyName, "Daily");
  EXPECT_EQ(failed.Status, "Failed");
  EXPECT_EQ(failed.StartTime, Utc(1, 7));
  EXPECT_EQ(failed.EndTime, Utc(1, 8));
  EXPECT_EQ(failed.Size, "100");
  EXPECT_EQ(failed.Level, "full");
  EXPECT_EQ(failed.Type, "backup");
  EXPECT_EQ(failed.ExpirationAt, Utc(15, 9));  // the stored creation time read as UTC, plus 14 days
  EXPECT_EQ(failed.Assets, R"([{"name":"vm1"},{"name":"vbr-pg"}])");
  // At most ten lines, failures first, none of the succeeded ones; texts escaped.
  auto logs = utils::json::Parse(failed.Logs);
  ASSERT_TRUE(logs) << failed.Logs;
  ASSERT_EQ(logs->size(), 10u);
  for (size_t i = 0; i < logs->size(); ++i) {
    EXPECT_EQ((*logs)[i]["error_code"], i < 6 ? "EFailed" : "EWarning") << i;
    EXPECT_THAT((*logs)[i]["message"].get<std::string>(), HasSubstr("<&>"));
  }
  EXPECT_THAT(failed.Logs, HasSubstr(R"(\u003c\u0026\u003e)"));

  const utils::JobSession worker{"Copy", "Success", Utc(1, 9), Utc(1, 10), "300", Id(43), "incremental", 0, "copy",
                                 R"([{"name":"vm9"}])", ""};
  EXPECT_EQ(send.sessions[1], worker);
  const utils::JobSession tape{"Tape", "Warning", Utc(1, 10), Utc(1, 11), "400", Id(44), "full", Utc(15, 12), "backup",
                               R"([{"name":"vm1"},{"name":"tapehost"}])", "[]"};
  EXPECT_EQ(send.sessions[2].Assets.size(), tape.Assets.size());
  auto tapeAssets = utils::json::Parse(send.sessions[2].Assets);
  ASSERT_TRUE(tapeAssets);
  EXPECT_THAT(*tapeAssets, UnorderedElementsAre(nlohmann::json{{"name", "vm1"}}, nlohmann::json{{"name", "tapehost"}}));
  auto t = send.sessions[2];
  t.Assets = tape.Assets;
  EXPECT_EQ(t, tape);

  EXPECT_THAT(send.restores, UnorderedElementsAre(utils::RestoreEvidence{Id(60), Utc(1, 7, 30), Utc(1, 8), "Warning", "0"},
                                                  utils::RestoreEvidence{Id(62), 0, Utc(1, 13), "InProgress", "30"}));
  EXPECT_THAT(Warnings(), ElementsAre("Veeam Backup: NULL in column start_time read as 0"));
}

}  // namespace
}  // namespace veaamV12

namespace veaamV12 {
namespace {

// The stored local times are taken in the agent host's zone: TZ when set, UTC when it is empty or unknown.
TEST_F(VeeamPostgres, TimesAreTakenInTheAgentsZone) {
  struct Case {
    std::optional<std::string> tz;
    int64_t start;  // of Daily's session, stored as 2024-05-01 09:00:00
  };
  const Case cases[] = {{"Europe/Paris", Utc(1, 7)}, {"America/Sao_Paulo", Utc(1, 12)}, {"", Utc(1, 9)},
                        {"Not/AZone", Utc(1, 9)},    {"UTC", Utc(1, 9)}};
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    auto st = Run();
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_FALSE(send.sessions.empty());
    EXPECT_EQ(send.sessions[0].StartTime, c.start) << c.tz.value_or("<unset>");
    EXPECT_EQ(send.sessions[0].EndTime, c.start + 3600) << c.tz.value_or("<unset>");
  }
}

TEST_F(VeeamPostgres, VersionsOfTheServerComponent) {
  ScopedTZ tz("UTC");
  struct Case {
    std::string version;
    std::optional<std::string> error;
  };
  const Case cases[] = {{"12.1.2.172", std::nullopt},
                        {"11.0.1.1261", std::nullopt},
                        {"", std::nullopt},
                        {"10.0.1.4854", "unsupported veeam version: 10. minimum supported version is 11"}};
  for (const auto& c : cases) {
    std::vector<std::string> fill = {"DELETE FROM public.hostcomponents"};
    if (!c.version.empty())
      fill.push_back("INSERT INTO public.hostcomponents VALUES ('" + Id(23) + "', '" + Id(20) + "', 3, '" + c.version +
                     "')");
    ASSERT_TRUE(fx::Exec(*db, fill));
    auto st = Run();
    if (c.error) {
      ASSERT_FALSE(st) << c.version;
      EXPECT_THAT(st.error().text(), HasSubstr(*c.error));
      EXPECT_EQ(send.calls, 0);
      continue;
    }
    ASSERT_TRUE(st) << c.version << ": " << st.error().text();
    EXPECT_EQ(VERSION, c.version.empty() ? 12 : std::stoll(c.version.substr(0, 2))) << c.version;
    EXPECT_EQ(send.sessions.size(), 3u);
  }
}

// A first run starts at the zero time: the missing-time mark is still left out.
TEST_F(VeeamPostgres, AFirstRunLeavesOutTheMissingTimeMark) {
  ScopedTZ tz("UTC");
  auto st = Run("0001-01-01T00:00:00Z", fx::kEnd);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_THAT(SessionIds(), ElementsAre(Id(40), Id(43), Id(44)));
  std::vector<std::string> restores;
  for (const auto& r : send.restores) restores.push_back(r.SessionId);
  EXPECT_THAT(restores, UnorderedElementsAre(Id(60), Id(62)));
}

// Names with quotes and backslashes are read as they are; a host id taken from a job's options, which goes into
// a query, stays one literal: as no id of the product, it fails the query instead of selecting every host.
TEST_F(VeeamPostgres, HostileNamesStayInsideTheirLiterals) {
  ScopedTZ tz("UTC");
  ASSERT_TRUE(fx::Exec(*db, {"INSERT INTO public.bjobs VALUES ('" + Id(70) +
                                 "', E'Job \\\\ ''x''; DROP TABLE bjobs; --', 0, NULL, NULL, 'admin', NULL, NULL, 1)",
                             "INSERT INTO public.\"wmiserver.objectsinjobsview\" VALUES ('" + Id(70) +
                                 "', E'vm''\\\\', 'h', 1)"}));
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_THAT(send.policies, ::testing::Contains(utils::Policy{"Job \\ 'x'; DROP TABLE bjobs; --", "vm'\\"}));

  ASSERT_TRUE(fx::Exec(*db, {"UPDATE public.\"tape.jobs\" SET options = '<FileTapeJobOptions><Selection>"
                             "<BackupSelectionBase><HostId>x'') OR (''1''=''1</HostId></BackupSelectionBase>"
                             "</Selection></FileTapeJobOptions>'"}));
  st = Run();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("uuid"));
  EXPECT_EQ(send.calls, 0);
}

}  // namespace
}  // namespace veaamV12
