// Arcserve UDP through the real import pass: the registry entry, the fake SQL driver standing in for the console
// database, the export file and the central-server stand-in.
#include <gtest/gtest.h>

#include "in_process_pass.h"
#include "support/imports/arcServeUDP/fixture.h"

using namespace testsupport;

TEST(ArcServeUDPPass, UploadsPlansJobSessionsAndRestores) {
  InProcessPass pass(1709367000);  // 2024-03-02T08:10:00Z: the window ends at 08:00 UTC
  auto& central = pass.central;
  sql::FakeDatabase db;
  arcServeUDPV9::testdata::AddRun(db);
  auto installed = db.Install();

  auto [ok, feedback] =
      pass.Run({.connectionId = "conn-udp", .toolName = "Arcserve UDP", .version = "9",
                .settings = {{"database_host", "udp.local"}, {"database_port", "1433"},
                             {"database_instance", "ARCSERVE_APP"}, {"database_name", "arcserveUDP"},
                             {"database_authentication", "windows"}, {"username", "CORP\\reader"},
                             {"password", "p'w;d"}},
                .lastCollectDate = arcServeUDPV9::testdata::kStart, .name = "udp01", .agentId = "AGENT-U"});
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
