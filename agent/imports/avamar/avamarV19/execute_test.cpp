/*
 * Runs the importer for this product version end to end against a scripted product server. Mount
 * scripts one reply for each request a pass makes, and each test then starts the server and runs
 * either a whole pass or the registered executor alone. The checks look at what comes out: the
 * records in the received file, or the error and the count of sends.
 */
#include "imports/avamar/avamarV19/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "support/imports/avamar/product.h"
#include "support/imports/kit.h"

namespace avamarV19 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testsupport::avamar;

// Replies must be scripted before Start in these tests. The failed backup began in 2020, far
// outside the three-day log window, so no reply for its full log is scripted, only one for its
// error log.
void Mount(Product& av) {
  av.Groups(0, R"({"content":[{"id":"g1","name":"Gold","domain":"/clients","datasetId":"d1","type":"REGULAR"}],"last":true})");
  av.Get("/v1/datasets/d1", {.body = R"({"name":"ds","targets":[{"value":"ALL","pluginNumber":1001}]})"});
  av.Members("g1", 0, R"({"content":[{"name":"host-1"}],"last":true})");
  av.Get("/v1/groups/g-rep", {.body = R"({"id":"g-rep","name":"Rep","domain":"/"})"});
  av.Report("All Backups", 0,
            {BackupRow({.status = 30999, .error = 10007, .start = "2020-01-01T00:00:00.000Z",
                        .end = "2020-01-01T00:30:00.000Z", .session = "9001"})});
  av.Get("/v1/activities/9001/logs", {.body = R"([{"title":"Errors and Exceptions","content":"<b>disk</b> full"}])"});
  // The second row's wid ends in "#1", which marks a sub-session, so only the first row becomes a
  // record.
  av.Report("Replication Source", 0, {ReplicationRow({}), ReplicationRow({.wid = "1234#1", .session = "7002"})});
  av.Report("Restore", 0, {RestoreRow("5001", 30000, 4096)});
}

TEST(AvamarPass, TheCentralServerReceivesTheRecords) {
  testsupport::TrustTestCA trust;
  Product av;
  Mount(av);
  av.Start();
  testsupport::PassRunner pass({.tool = "Avamar", .version = "19",
                                .settings = {{"api_url", av.url()}, {"username", "admin"}, {"password", "pw"},
                                             {"client_id", "cid"}, {"client_secret", "cs"}},
                                .lastCollectDate = "2024-05-01T00:00:00Z"});
  auto r = pass.Run();
  EXPECT_TRUE(r.Succeeded()) << r.process.out;
  auto file = r.File();
  ASSERT_TRUE(file);
  // One backup plus one replication; the sub-session row is dropped.
  ASSERT_EQ(file->jobSessions.size(), 2u);
  const auto& b = file->jobSessions[0];
  EXPECT_EQ(b.policy_name, "/clients/Gold");
  EXPECT_EQ(b.status, "30999 - Failed");
  EXPECT_EQ(b.size, "1536");
  EXPECT_EQ(b.level, "incremental");
  EXPECT_EQ(b.expiration_at, "1719781200");
  // The date is the backup's end, 2020-01-01T00:30:00Z, and the markup around "disk" is gone from
  // the message.
  EXPECT_EQ(b.logs, R"([{"date":"1577838600","error_code":"10007","message":"disk full"}])");
  EXPECT_EQ(file->jobSessions[1].type, "replication");
  EXPECT_EQ(file->jobSessions[1].policy_name, "/Rep");
  ASSERT_EQ(file->policies.size(), 1u);
  EXPECT_EQ(file->policies[0].asset_name, "host-1");
  ASSERT_EQ(file->restoreEvidences.size(), 1u);
  EXPECT_EQ(file->restoreEvidences[0].status, "30000 - Completed");
  // Below the address's own path.
  for (const auto& req : av.server().Requests()) EXPECT_TRUE(req.path.starts_with("/avamar/api/")) << req.path;
}

class AvamarExecute : public testsupport::ImporterTest {};

TEST_F(AvamarExecute, AnExpiryThatDoesNotParseSendsNothing) {
  Product av;
  Mount(av);
  // Same report and page as in Mount, now with an expiry that is neither "No End Date" nor a date.
  av.Report("All Backups", 0, {BackupRow({.expires = "someday"})});
  av.Start();
  http::types::RetrieveConnectionParamsResponse params;
  params.Result.Settings = {{"api_url", av.url()}};
  testsupport::SendRecorder send;
  auto st = imports::FindExecutor("Avamar", "19")->Execute({}, params, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z",
                                                           utils::Zone::UTC(), send.Callback());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("someday"));
  // One unreadable row fails the whole run before the first send, so no partial set of records
  // goes out.
  EXPECT_EQ(send.calls, 0);
}

}  // namespace
}  // namespace avamarV19
