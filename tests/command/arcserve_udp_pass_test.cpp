// Arcserve UDP through the real import pass: the registry entry, the fake SQL driver standing in for the console
// database, the export file and the central-server stand-in.
#include <gtest/gtest.h>

#include "command/increment/increment.h"
#include "repositories/repositories.h"
#include "setup/setup.h"
#include "support/http/central_server.h"
#include "support/imports/arcServeUDP/fixture.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

namespace {

// Rows read back with their ids cleared, to compare with the rows the records make.
template <typename Row>
std::vector<Row> WithoutIds(std::vector<Row> rows) {
  for (auto& r : rows) r.id = 0;
  return rows;
}

template <typename Record>
auto ExpectedRows(const std::vector<Record>& records) {
  std::vector<decltype(database::ExpectedRow(records.front()))> rows;
  for (const auto& r : records) rows.push_back(database::ExpectedRow(r));
  return rows;
}

}  // namespace

TEST(ArcServeUDPPass, UploadsPlansJobSessionsAndRestores) {
  TempDir dir;
  TrustTestCA trust;
  variables::GPATH = dir.path();
  variables::GMode = "increment";
  variables::SigningSecret = variables::build::signingSecret;
  setup::SetupDatabase();
  FakeClock clock(1709367000);  // 2024-03-02T08:10:00Z: the window ends at 08:00 UTC

  sql::FakeDatabase db;
  arcServeUDPV9::testdata::AddRun(db);
  auto installed = db.Install();

  CentralServer central(variables::build::signingSecret);
  central.AddConnection({.connectionId = "conn-udp", .tenantId = "tenant-1", .toolName = "Arcserve UDP",
                         .settings = {{"database_host", "udp.local"}, {"database_port", "1433"},
                                      {"database_instance", "ARCSERVE_APP"}, {"database_name", "arcserveUDP"},
                                      {"database_authentication", "windows"}, {"username", "CORP\\reader"},
                                      {"password", "p'w;d"}},
                         .lastCollectDate = arcServeUDPV9::testdata::kStart});
  central.Start();
  variables::GUrl = central.url();
  auto id = repositories::AddToolSetting("udp01", "tenant-1", "AGENT-U", "conn-udp", "Arcserve UDP", "9", "");
  ASSERT_TRUE(id);

  auto [ok, feedback] = increment::Process(*repositories::GetToolSettingsById(*id), true);
  variables::GPATH.clear();
  ASSERT_TRUE(ok) << feedback;
  EXPECT_TRUE(db.Refusals().empty());

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  const auto& file = *uploads[0].file;
  EXPECT_EQ(WithoutIds(file.jobSessions), ExpectedRows(arcServeUDPV9::testdata::ExpectedJobSessions()));
  EXPECT_EQ(WithoutIds(file.policies), ExpectedRows(arcServeUDPV9::testdata::ExpectedPolicies()));
  EXPECT_EQ(WithoutIds(file.restoreEvidences), ExpectedRows(arcServeUDPV9::testdata::ExpectedRestores()));

  // The +02:00 window reached the job and restore queries as UTC literals, the end excluded.
  auto q = db.Queries();
  ASSERT_EQ(q.size(), 3u);
  for (size_t i : {1u, 2u})
    EXPECT_NE(q[i].find("j.jobUTCEndTime >= '2024-03-01 08:00:00' AND j.jobUTCEndTime < '2024-03-02 08:00:00'"),
              std::string::npos)
        << q[i];
  ASSERT_EQ(central.LogReports().size(), 1u);
  EXPECT_EQ(central.LogReports()[0]["status"], 1);
}
