// One pass of the real agent (test build) against the central-server stand-in and the real PostgreSQL server,
// holding a small product schema: the decrypted upload holds the installation's records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/kit.h"
#include "support/imports/veeam/pg_database.h"
#include "support/sql/pg_server.h"
#include "utils/json.h"
#include "utils/times.h"

namespace {

using testsupport::veeam::Id;
using ::testing::UnorderedElementsAre;
namespace fx = testsupport::veeam;

// The agent reads a real database that this test fills, and the checks are made on the file it
// uploads. The expected ids and names therefore have to match what FillInstallation writes.
TEST(VeeamBackupPass, PostgresInstallationReachesTheCentralServer) {
  auto config = testsupport::sql::TestPostgresConfig();
  // Without a configured server the test is skipped rather than failed.
  if (!config) GTEST_SKIP() << testsupport::sql::kNoPostgresServer;
  // Held until the test ends, so that other tests using the same schema can't change the tables
  // while the agent reads them.
  testsupport::sql::PostgresSchemaLock lock("veeam");
  auto db = fx::ConnectTestDatabase();
  ASSERT_TRUE(db) << db.error().text();
  // The tables have to exist before they are filled, and either failure ends the test, since the
  // agent would have nothing to read.
  ASSERT_TRUE(fx::CreateSchema(**db));
  ASSERT_TRUE(fx::FillInstallation(**db));

  testsupport::PassRunner pass({.tool = "Veeam Backup",
                                .version = "12",
                                .settings = fx::PostgresSettings(*config, config->Password),
                                .lastCollectDate = "2024-05-01T10:00:00+02:00"});
  // The agent runs in a zone other than UTC, so a mix-up of local time and UTC would move the
  // start time checked below. Paris is two hours ahead on this date, the same offset as in
  // lastCollectDate.
  auto r = pass.Run(120, {"TZ=Europe/Paris"});
  ASSERT_TRUE(r.Succeeded()) << r.process.out << r.process.err;
  auto file = r.File();
  ASSERT_TRUE(file);

  // The window runs to the present: the session ending a day later is in, the missing-time marks are not.
  std::map<std::string, database::ExportJobSession> sessions;
  // Keyed by id so that the checks don't depend on the order of upload.
  for (const auto& s : file->jobSessions) sessions[s.session_id] = s;
  // The size is checked before any lookup with square brackets, because such a lookup adds an
  // empty entry for an id that is not there.
  ASSERT_EQ(sessions.size(), 4u);
  for (int id : {40, 41, 43, 44}) EXPECT_TRUE(sessions.count(Id(id))) << id;
  const auto& failed = sessions[Id(40)];
  EXPECT_EQ(failed.policy_name, "Daily");
  EXPECT_EQ(failed.status, "Failed");
  EXPECT_EQ(failed.start_time, std::to_string(utils::FromCivil({2024, 5, 1, 7, 0, 0})));
  EXPECT_EQ(failed.assets, R"([{"name":"vm1"},{"name":"vbr-pg"}])");
  // The logs field is text that itself holds JSON, so it is parsed before its entries are counted.
  auto logs = utils::json::Parse(failed.logs);
  ASSERT_TRUE(logs) << failed.logs;
  EXPECT_EQ(logs->size(), 10u);
  EXPECT_EQ(sessions[Id(43)].policy_name, "Copy");
  // A session without log entries has an empty text here, not an empty JSON array.
  EXPECT_EQ(sessions[Id(43)].logs, "");

  std::vector<std::pair<std::string, std::string>> policies;
  // One record for each asset of a policy: Tape has the two machines of Daily and one more, so it
  // gives three.
  for (const auto& p : file->policies) policies.emplace_back(p.policy_name, p.asset_name);
  EXPECT_THAT(policies, UnorderedElementsAre(std::pair<std::string, std::string>{"Daily", "vm1"},
                                             std::pair<std::string, std::string>{"Daily", "vbr-pg"},
                                             std::pair<std::string, std::string>{"Copy", "f1"},
                                             std::pair<std::string, std::string>{"Copy", "f2"},
                                             std::pair<std::string, std::string>{"Tape", "vm1"},
                                             std::pair<std::string, std::string>{"Tape", "vbr-pg"},
                                             std::pair<std::string, std::string>{"Tape", "Other"},
                                             std::pair<std::string, std::string>{"Files to tape", "fs01"},
                                             std::pair<std::string, std::string>{"Files to tape", "nfs01"}));
  std::vector<std::pair<std::string, std::string>> restores;
  // Sizes are uploaded as text. A restore of size 0 is still reported and not left out.
  for (const auto& x : file->restoreEvidences) restores.emplace_back(x.session_id, x.size);
  EXPECT_THAT(restores, UnorderedElementsAre(std::pair<std::string, std::string>{Id(60), "0"},
                                             std::pair<std::string, std::string>{Id(61), "5"},
                                             std::pair<std::string, std::string>{Id(62), "30"}));
}

}  // namespace
