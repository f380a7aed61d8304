// The real agent process (its test build, with the fixture importer) running one import pass against the
// central-server stand-in, which checks every signature and decrypts the uploaded export file.
#include <gtest/gtest.h>

#include <filesystem>

#include "repositories/repositories.h"
#include "support/http/central_server.h"
#include "support/imports/fixture_importer.h"
#include "support/support.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;

TEST(ImportPassProcess, UploadsFixtureRecordsAndReports) {
  TempDir dir;
  CentralServer central(variables::build::signingSecret);
  FixtureRecords records;
  utils::JobSession s;
  s.PolicyName = "Nightly";
  s.Status = "failed";
  s.StartTime = 1714550000;
  s.EndTime = 1714551000;
  s.Size = "0";
  s.SessionId = "job-1";
  s.Level = utils::JobLevelIncremental;
  s.Type = utils::JobTypeBackup;
  s.Assets = R"([{"name":"vm-01"}])";
  // The message holds <, > and &, so the row comparison below also covers characters that an
  // encoder might escape.
  s.Logs = R"([{"date":"1714550500","error_code":"E1","message":"disk <full> & more"}])";
  records.jobSessions = {s};
  records.policies = {{"Nightly", "vm-01"}};
  dir.write("fixture.json", FixtureJson(records));
  central.AddConnection({.connectionId = "conn-p", .tenantId = "tenant-p", .toolName = FixtureToolName,
                         .settings = {{"fixture_file", dir.file("fixture.json")}},
                         .lastCollectDate = "2024-05-01T00:00:00Z"});
  central.Start();
  dir.write("settings.ini", "[GLOBAL]\nURL=" + central.url() + "\n");

  std::vector<std::string> env = {"QUENMAR_TEST_CA_FILE=" + TestCA::Shared().caFile()};
  auto init = RunProcess(BuiltProgram("quenmar_fixture"), {"--version", "--path=" + dir.path()}, "", "", env);
  ASSERT_EQ(init.exitCode, 0) << init.err;
  // AddToolSetting runs in the test's own process and finds the store through this global, so it
  // must point at the agent's folder during the call. It is cleared afterwards so that later code
  // in this process does not inherit the folder.
  variables::GPATH = dir.path();
  ASSERT_TRUE(repositories::AddToolSetting("server-p", "tenant-p", "AGENT-P", "conn-p", FixtureToolName,
                                           FixtureToolVersion, ""));
  variables::GPATH.clear();

  auto r = RunProcess(BuiltProgram("quenmar_fixture"), {"--mode=increment", "--path=" + dir.path()}, "", "", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Operation increment started\n"
            "Operation: increment, Name: server-p, Tool: Fixture Tool was processed successfully\n"
            "Operation increment completed\n");
  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  ASSERT_EQ(uploads[0].file->jobSessions.size(), 1u);
  auto want = database::ExpectedRow(s);
  // The id is copied from the uploaded row, which leaves the comparison to cover the other fields.
  want.id = uploads[0].file->jobSessions[0].id;
  EXPECT_EQ(uploads[0].file->jobSessions[0], want);
  EXPECT_EQ(uploads[0].file->policies[0].asset_name, "vm-01");
  for (const auto& req : central.Requests()) EXPECT_TRUE(req.signatureOk) << req.path;
  auto reports = central.LogReports();
  ASSERT_EQ(reports.size(), 1u);
  // The session itself has status "failed", yet the pass reports 1: a failed backup job is data to
  // import, not a failure of the import.
  EXPECT_EQ(reports[0]["status"], 1);
  EXPECT_EQ(reports[0]["current_version"], "1.5.20");
  EXPECT_FALSE(std::filesystem::exists(dir.file("storage/Fixture Tool/1/1")));
}
