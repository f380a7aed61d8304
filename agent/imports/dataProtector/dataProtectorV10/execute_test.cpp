// Whole runs: in process against the stand-in on port 7116, and passes of the real agent's test build against
// the central-server stand-in, with the sessions not ended yet carried from one pass to the next.
#include "imports/dataProtector/dataProtectorV10/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dataProtector/dataProtectorV10/harness_test.h"
#include "imports/registry.h"
#include "support/imports/dataProtector/product.h"
#include "support/imports/kit.h"
#include "variables/variables.h"

namespace dataProtectorV10 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testsupport::dataProtector;

// With the +02:00 offset the window runs from 2024-05-01T00:00:00Z to 2024-05-02T00:00:00Z, and
// the product must be asked in that UTC form.
constexpr const char* WindowStart = "2024-05-01T02:00:00+02:00";
constexpr const char* WindowEnd = "2024-05-02T02:00:00+02:00";

std::vector<std::string> Names(const std::vector<repositories::DataProtectorRunningSession>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.SessionName);
  return out;
}

TEST(DataProtectorDates, WindowInUTC) {
  EXPECT_EQ(*convertDateToApiFormat("2024-05-01T10:00:00+02:00"), "2024-05-01T08:00:00Z");
  // The 0.75 s are cut off, not rounded up to the next second.
  EXPECT_EQ(*convertDateToApiFormat("2024-05-01T10:00:00.75Z"), "2024-05-01T10:00:00Z");
  // A space in place of the "T" and no offset: the text is refused rather than read as local time.
  EXPECT_FALSE(convertDateToApiFormat("2024-05-01 10:00:00"));
}

class ExecuteTest : public testkit::StoreTest {
 protected:
  utils::Status Run(testsupport::SendRecorder& send, const std::string& start = WindowStart) {
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = {{"hostname", "127.0.0.1"}, {"username", "admin"}, {"password", "pw"}};
    // Taking the executor from the registry, instead of constructing it, also checks that it is
    // registered under this tool name and version.
    auto ex = imports::FindExecutor("Data Protector", "10");
    // ASSERT macros need a function returning void, so the null case is reported here and then
    // left through the failed status on the next line.
    EXPECT_NE(ex, nullptr);
    if (!ex) return utils::Failf("not registered");
    return ex->Execute(tool, params, start, WindowEnd, utils::Zone::Fixed(7200), send.Callback());
  }
  // The stored id, "id-" plus the name, differs from the ids the product answers with, so a test
  // can tell whether a reported id came from the row or from the fetched session.
  void Remember(const std::string& name, const std::string& type) {
    ASSERT_TRUE(repositories::AddDataProtectorRunningSession({0, tool.ConnectionId, "id-" + name, name, type}));
  }
  testsupport::FakeClock clock{1714550400};
  Product p;
};

// One successful run with a session of each sort: ended in the window, still running, remembered
// and now ended, and remembered but unknown. It checks what is sent, which rows remain and the
// order of the first requests.
TEST_F(ExecuteTest, OneRunWithRememberedSessions) {
  p.server().Route("GET", BackupSpecPath,
                   {.body = R"({"items":[{"type":"Datalist","name":"daily","objects":{"items":[{"client":"fs1"}]}}]})"});
  p.server().Route("GET", ObjectOpsPath, {.body = R"({"items":[{"name":"copy_w","type":"copy"}]})"});
  // old-1 comes back here with the helper's default status and again through its row with FAILED,
  // so the two records can be told apart in the result.
  p.Sessions(Backups, {SessionJson({.name = "2024/05/01-1", .id = "1"}),
                       SessionJson({.name = "2024/05/01-2", .id = "2", .end = std::nullopt}),
                       SessionJson({.name = "old-1", .id = "o1"})});
  p.Objects("2024/05/01-1", {ObjectJson("fs1", 100)});
  p.Sessions(Restores, {SessionJson({.name = "2024/05/01-3", .id = "3", .typeName = "RESTORE", .end = std::nullopt})});
  // Remembered: old-1 has ended (and is in the window's list too), old-404 is unknown now, old-r has ended.
  Remember("old-1", "BACKUP");
  // No answer is scripted for this name. The client has to turn the product's reply for it into a
  // session without an end time; an error would stop the run.
  Remember("old-404", "BACKUP");
  Remember("old-r", "RESTORE");
  p.Session("old-1", SessionJson({.name = "old-1", .id = "o1", .statusName = "FAILED"}));
  p.Session("old-r", SessionJson({.name = "old-r", .id = "or", .typeName = "RESTORE"}));
  p.SessionMessages("old-r", Messages({MessageJson({"Restored 2 MB", "a", "b"})}), "");
  p.Start();

  testsupport::SendRecorder send;
  auto st = Run(send);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  EXPECT_THAT(Infos(), ElementsAre("Cleaning workspace...", "Processing policies...", "Processing job sessions...",
                                   "Processing restores..."));
  // Both names are upper-cased. The copy operation lists no client, so its policy is expected once
  // with an empty asset.
  EXPECT_EQ(send.policies, (std::vector<utils::Policy>{{"DAILY", "fs1"}, {"COPY_W", ""}}));

  // The window's ended sessions, then the remembered one, again (no de-duplication).
  ASSERT_EQ(send.sessions.size(), 3u);
  // Job sessions are identified by the session name, not by the id "1"; the restore below carries
  // the product's id instead.
  EXPECT_EQ(send.sessions[0].SessionId, "2024/05/01-1");
  EXPECT_EQ(send.sessions[0].Assets, R"([{"name":"fs1"}])");
  EXPECT_EQ(send.sessions[1].SessionId, "old-1");
  // No objects are scripted for old-1, so there is no client list at all and the text is null, not
  // an empty array.
  EXPECT_EQ(send.sessions[1].Assets, "null");
  EXPECT_EQ(send.sessions[2].SessionId, "old-1");
  // The answer to the query by name comes last, because remembered sessions are appended to the
  // window's list.
  EXPECT_EQ(send.sessions[2].Status, "FAILED");
  ASSERT_EQ(send.restores.size(), 1u);
  // This id comes from the session just fetched; the remembered row held "id-old-r".
  EXPECT_EQ(send.restores[0].SessionId, "or");
  // The message's 2 MB is counted in binary: 2 * 1024 * 1024 = 2097152.
  EXPECT_EQ(send.restores[0].Size, "2097152");

  // Taken rows deleted after the send; the unknown one stays; the unended ones of this run are added.
  EXPECT_THAT(Names(Rows("BACKUP")), ::testing::UnorderedElementsAre("old-404", "2024/05/01-2"));
  EXPECT_THAT(Names(Rows("RESTORE")), ElementsAre("2024/05/01-3"));

  std::vector<std::string> order;
  for (const auto& r : p.server().Requests()) order.push_back(r.method + " " + r.path);
  // The token has to be there before the first real call, which is the workspace clean-up.
  EXPECT_EQ(order.front(), "POST /auth/realms/DataProtector/protocol/openid-connect/token");
  EXPECT_EQ(order[1], "POST /dp-rest-cli-bridge/restws/workspace/clean");
  for (const auto& r : p.server().Requests()) {
    if (r.path == SessionsPath) {
      // 02:00 at +02:00 is midnight UTC.
      EXPECT_THAT(r.body, HasSubstr(R"("fromTime":"2024-05-01T00:00:00Z")"));
    }
  }
}

// Each case breaks the run at a different stage, and the exact list of log lines shows how far it
// got. The cases share one store and one product, so their order matters: rows left by one are
// still there for the next.
TEST_F(ExecuteTest, FailuresSendNothingAndDeleteNoRow) {
  struct Case {
    const char* name;
    // Applied to the product just before the run. It is null where the failure comes from
    // elsewhere: the start text in "window", the callback's reply in "send".
    std::function<void(Product&)> fault;
    const char* start;
    bool sendFails;
    const char* want;
    std::vector<std::string> infos;
  } cases[] = {
      {"window", nullptr, "yesterday", false, "yesterday", {}},
      {"no token", [](Product& x) { x.server().Route("POST", TokenPath, {.drop = true}); }, WindowStart, false,
       "error while sending request: ", {"Cleaning workspace..."}},
      {"session list",
       [](Product& x) {
         // Path, body and query are those of the answer scripted in the loop below, so this reply
         // takes its place for the one case.
         x.server().RouteBody("POST", SessionsPath, Backups, {.status = 500, .body = "boom"},
                              "includeTotalCount=true&pageOffset=0&pageSize=50");
       },
       WindowStart, false, "Status: 500 Internal Server Error",
       {"Cleaning workspace...", "Processing policies...", "Processing job sessions..."}},
      {"remembered session", [](Product& x) { x.Session("old-1", "", 503); }, WindowStart, false,
       "Status: 503 Service Unavailable",
       {"Cleaning workspace...", "Processing policies...", "Processing job sessions..."}},
      {"send", nullptr, WindowStart, true, "upload refused",
       {"Cleaning workspace...", "Processing policies...", "Processing job sessions...", "Processing restores..."}},
  };
  p.Start();
  Remember("old-1", "BACKUP");
  Remember("old-r", "RESTORE");
  for (const auto& c : cases) {
    // Requests and log lines of the previous case are dropped, or Infos() would still show them.
    p.server().ClearRecords();
    variables::LogStack.clear();
    // The good answers are scripted again before the fault is applied. This undoes what the
    // previous case broke, such as the dropped token request or the 503 for old-1.
    p.Session("old-1", SessionJson({.name = "old-1", .id = "o1"}));
    p.Session("old-r", SessionJson({.name = "old-r", .id = "or", .typeName = "RESTORE"}));
    p.server().Route("POST", TokenPath, {.body = R"({"access_token":"t","expires_in":3600})"});
    p.server().RouteBody("POST", SessionsPath, Backups,
                         {.body = List("sessions", {SessionJson({.name = "new-running", .id = "n", .end = std::nullopt})})},
                         "includeTotalCount=true&pageOffset=0&pageSize=50");
    if (c.fault) c.fault(p);
    testsupport::SendRecorder send;
    if (c.sendFails) send.reply = utils::Failf("upload refused");
    auto st = Run(send, c.start);
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
    // A refused send still counts as one call; a failure at an earlier stage must not reach the
    // callback.
    EXPECT_EQ(send.calls, c.sendFails ? 1 : 0) << c.name;
    EXPECT_EQ(Infos(), c.infos) << c.name;
    auto backups = Names(Rows("BACKUP"));
    // Not an exact match, because "send" is the one case that gets as far as processing the job
    // sessions, and there new-running is remembered as well.
    EXPECT_THAT(backups, ::testing::Contains("old-1")) << c.name;
    EXPECT_THAT(Names(Rows("RESTORE")), ElementsAre("old-r")) << c.name;
  }
  // Rows added by a failed run stay.
  EXPECT_THAT(Names(Rows("BACKUP")), ::testing::UnorderedElementsAre("old-1", "new-running"));
}

// The rows of data_protector_running_sessions in a pass's import.db.
std::vector<std::string> PassRows(const testsupport::PassRunner& pass, const std::string& type) {
  // The store is found through this global path. It is pointed at the pass's directory for a
  // single read and put back before the result is checked, so later code in the test process sees
  // its own path again.
  const std::string saved = variables::GPATH;
  variables::GPATH = pass.dir().path();
  auto rows = repositories::GetDataProtectorRunningSessions("connection-1", type);
  variables::GPATH = saved;
  // The error text is evaluated only when the expectation fails. The test then goes on, so the
  // next line needs a fallback that does not touch the missing rows.
  EXPECT_TRUE(rows) << rows.error().text();
  return rows ? Names(*rows) : std::vector<std::string>{};
}

// Follows sessions over four passes of the agent, which share one import.db. That store is what
// carries a running session from one pass to the next, and it is checked after each pass.
TEST(DataProtectorPass, UnendedSessionsAreReportedByALaterPass) {
  testsupport::TrustTestCA trust;
  Product p;
  // The raw string needs its own delimiter j, because the text holds a closing parenthesis
  // followed by a quote after "GUID: 42", which would end a plain raw string there.
  p.server().Route("GET", BackupSpecPath,
                   {.body = R"j({"items":[{"type":"VEAgent","name":"vm_daily","objects":{"items":[{"virtualDataCenter":
                      {"virtualizationServer":"vc1","virtualHosts":{"host":[{"name":"/DC1/vm01 (GUID: 42)"}]}}}]}}]})j"});
  // Pass 1: an ended virtual-machine backup, an ended session without objects, and one backup and one restore
  // still running.
  p.Sessions(Backups, {SessionJson({.name = "2024/05/01-1", .id = "1", .spec = "VEAgent vm_daily"}),
                       SessionJson({.name = "2024/05/01-5", .id = "5", .backupTypeName = "Incr"}),
                       SessionJson({.name = "2024/05/01-2", .id = "2", .typeName = "REPLICATION", .end = std::nullopt})});
  p.Objects("2024/05/01-1", {ObjectJson("esx1", 4096)});
  p.Omnidb("2024/05/01-1", CommandComplete({"VM Name : vm01", "Size: 4096"}));
  p.Sessions(Restores, {SessionJson({.name = "2024/05/01-3", .id = "3", .typeName = "RESTORE", .end = std::nullopt})});
  p.Start();

  testsupport::PassRunner pass({.tool = "Data Protector", .version = "10",
                                .settings = {{"hostname", "127.0.0.1"}, {"username", "admin"}, {"password", "pw"}},
                                .lastCollectDate = "2024-05-01T00:00:00Z"});
  auto first = pass.Run();
  EXPECT_TRUE(first.Succeeded()) << first.process.out << first.process.err;
  auto file = first.File();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->jobSessions.size(), 2u);
  EXPECT_EQ(file->jobSessions[0].session_id, "2024/05/01-1");
  // The specification starts with "VEAgent ", so the machine named by the command's "VM Name :
  // vm01" line replaces the object's client esx1. The size still comes from the object, not from
  // the command's "Size" line.
  EXPECT_EQ(file->jobSessions[0].assets, R"([{"name":"vm01"}])");
  EXPECT_EQ(file->jobSessions[0].size, "4096");
  EXPECT_EQ(file->jobSessions[1].assets, "null");  // no objects
  EXPECT_EQ(file->jobSessions[1].level, "incremental");
  ASSERT_EQ(file->policies.size(), 1u);
  EXPECT_EQ(file->policies[0].policy_name, "VEAGENT VM_DAILY");
  // The host's display name "/DC1/vm01 (GUID: 42)" is reduced to the bare machine name, which is
  // the name the job session above uses too.
  EXPECT_EQ(file->policies[0].asset_name, "vm01");
  EXPECT_TRUE(file->restoreEvidences.empty());
  // The replication is kept under "BACKUP" as well, the type under which the next pass looks for
  // job sessions.
  EXPECT_THAT(PassRows(pass, "BACKUP"), ElementsAre("2024/05/01-2"));
  EXPECT_THAT(PassRows(pass, "RESTORE"), ElementsAre("2024/05/01-3"));

  // Pass 2: the window is empty; the replication has ended, the restore is still running.
  p.Sessions(Backups, {});
  p.Sessions(Restores, {});
  p.Session("2024/05/01-2", SessionJson({.name = "2024/05/01-2", .id = "2", .typeName = "REPLICATION",
                                         .end = "2024-05-01T03:00:00Z"}));
  p.Session("2024/05/01-3", SessionJson({.name = "2024/05/01-3", .id = "3", .typeName = "RESTORE",
                                         .end = std::nullopt}));
  auto second = pass.Run();
  EXPECT_TRUE(second.Succeeded()) << second.process.out << second.process.err;
  file = second.File();
  ASSERT_TRUE(file);
  // The window lists nothing now, so this record can only come from the query by name.
  ASSERT_EQ(file->jobSessions.size(), 1u);
  EXPECT_EQ(file->jobSessions[0].session_id, "2024/05/01-2");
  EXPECT_EQ(file->jobSessions[0].type, "replication");
  EXPECT_TRUE(file->restoreEvidences.empty());
  EXPECT_TRUE(PassRows(pass, "BACKUP").empty());
  EXPECT_THAT(PassRows(pass, "RESTORE"), ElementsAre("2024/05/01-3"));

  // Pass 3: the restore has ended and a new backup runs, but the upload is refused: every row stays.
  p.Session("2024/05/01-3", SessionJson({.name = "2024/05/01-3", .id = "3", .typeName = "RESTORE",
                                         .end = "2024-05-01T04:00:00Z"}));
  p.SessionMessages("2024/05/01-3", Messages({MessageJson({"Restored 512 MB", "a", "b"})}), "");
  p.Sessions(Backups, {SessionJson({.name = "2024/05/01-6", .id = "6", .end = std::nullopt})});
  // Refuses the upload of this pass only; pass 4 is expected to get through with no further
  // set-up.
  pass.central().Script(testsupport::CentralCall::Inventory, 401, R"({"message":"denied"})");
  auto third = pass.Run();
  EXPECT_FALSE(third.Succeeded()) << third.process.out;
  // This row was added while the sessions were processed, before the refused upload, and it is
  // kept.
  EXPECT_THAT(PassRows(pass, "BACKUP"), ElementsAre("2024/05/01-6"));
  EXPECT_THAT(PassRows(pass, "RESTORE"), ElementsAre("2024/05/01-3"));

  // Pass 4: the upload goes through and the restore is reported with its size.
  auto fourth = pass.Run();
  EXPECT_TRUE(fourth.Succeeded()) << fourth.process.out << fourth.process.err;
  file = fourth.File();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->restoreEvidences.size(), 1u);
  EXPECT_EQ(file->restoreEvidences[0].session_id, "3");
  // 512 MB in binary: 512 * 1048576 = 536870912.
  EXPECT_EQ(file->restoreEvidences[0].size, "536870912");
  EXPECT_TRUE(PassRows(pass, "RESTORE").empty());
  // Session 6 is listed as running again in this pass although it is already remembered, and a
  // single row is still expected.
  EXPECT_THAT(PassRows(pass, "BACKUP"), ElementsAre("2024/05/01-6"));
}

}  // namespace
}  // namespace dataProtectorV10
