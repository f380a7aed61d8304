// The import pass and one connection run, in process, against the central-server stand-in over real HTTPS.
#include "command/increment/increment.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "repositories/repositories.h"
#include "setup/setup.h"
#include "support/http/central_server.h"
#include "support/imports/fixture_importer.h"
#include "support/support.h"
#include "utils/logs.h"
#include "utils/times.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Start and end are 07:53:20 and 08:10:00 UTC on 2024-05-01, inside the default window of these
// tests. Assets is JSON text, and an empty text stands for a session without any.
utils::JobSession Job(std::string id, std::string assets) {
  utils::JobSession s;
  s.PolicyName = "Daily";
  s.Status = "success";
  s.StartTime = 1714550000;
  s.EndTime = 1714551000;
  s.Size = "1024";
  s.SessionId = std::move(id);
  s.Level = utils::JobLevelFull;
  s.Type = utils::JobTypeBackup;
  s.Assets = std::move(assets);
  s.Logs = "[]";
  return s;
}

// Each test gets its own folder, database and central server, but the variables and the registered
// importer belong to the process, so SetUp resets what an earlier test may have left in them.
class ImportPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names and stored times are checked as local time texts, so the zone is fixed to UTC;
    // tzset makes the C library read it again.
    setenv("TZ", "UTC", 1);
    tzset();
    // The static registers the importer once per process. The tests share that one object, which
    // is why its recorded calls are cleared here.
    static auto fixture = RegisterFixtureImporter();
    fixture_ = fixture;
    fixture_->calls.clear();
    variables::GPATH = dir_.path();
    variables::GMode = "increment";
    variables::GDebug = false;
    variables::SigningSecret = variables::build::signingSecret;
    variables::LogStack.clear();
    setup::SetupDatabase();
    // The names overlap on purpose: srv1 is in two sessions, srv2 in a session and a policy, and
    // one session and one policy name no asset. A counter that added up rows would not arrive at
    // 3.
    records_.jobSessions = {Job("s1", R"([{"name":"srv1"},{"name":"srv2"}])"), Job("s2", R"([{"name":"srv1"}])"),
                            Job("s3", "")};
    records_.policies = {{"Daily", "srv2"}, {"Daily", "db9"}, {"Weekly", ""}};
    records_.restores = {{"r1", 1714552000, 1714553000, "success", "10"}};
    dir_.write("fixture.json", FixtureJson(records_));
  }
  void TearDown() override {
    variables::GPATH.clear();
    variables::GUrl.clear();
  }

  // A connection has to exist on both sides: the central server hands out its settings and last
  // collect date, the local database gives the row that Process takes. The emplace keeps a
  // fixture_file the caller has already set.
  repositories::ToolSetting Register(const std::string& connectionId, std::map<std::string, std::string> settings,
                                     std::string lastCollectDate = "2024-05-01T00:00:00+02:00") {
    settings.emplace("fixture_file", dir_.file("fixture.json"));
    central_.AddConnection({.connectionId = connectionId, .tenantId = "tenant-1", .toolName = FixtureToolName,
                            .settings = settings, .lastCollectDate = lastCollectDate});
    auto id = repositories::AddToolSetting("server-" + connectionId, "tenant-1", "AGENT-" + connectionId, connectionId,
                                           FixtureToolName, FixtureToolVersion, "");
    EXPECT_TRUE(id) << id.error().text();
    return *repositories::GetToolSettingsById(*id);
  }
  // The address is known to the agent only through GUrl, so this must come before any Process
  // call. Connections may be registered before or after it.
  void StartCentral() {
    central_.Start();
    variables::GUrl = central_.url();
  }
  // Follows the layout storage, tool, version, local connection id. Tests use it to see whether a
  // run removed its folder.
  std::string WorkFolder(const repositories::ToolSetting& c) {
    return dir_.file(fmt::format("storage/{}/{}/{}", c.Tool, c.Version, c.Id));
  }
  // LogStack is only emptied by SetUp or by a test itself, so a match may come from any run since
  // then.
  bool InStack(const std::string& text) {
    for (const auto& l : variables::LogStack)
      if (l.Message.find(text) != std::string::npos) return true;
    return false;
  }

  // Members are destroyed in reverse order, so the server goes before the test CA and the folder
  // it was set up with.
  TempDir dir_;
  TrustTestCA trust_;
  CentralServer central_{variables::build::signingSecret};
  std::shared_ptr<FixtureImporter> fixture_;
  FixtureRecords records_;
  FakeClock clock_{1714571110};  // 2024-05-01T13:45:10Z
};

}  // namespace

// Follows one good run through all its traces: the upload, the window given to the importer, the
// log report, the stamp in the local database and the removed work folder.
TEST_F(ImportPassTest, SuccessfulRunUploadsReportsAndStamps) {
  auto c = Register("conn-1", {});
  StartCentral();
  auto [ok, feedback] = increment::Process(c, true);
  ASSERT_TRUE(ok) << feedback;

  auto uploads = central_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file) << uploads[0].decryptError;
  ASSERT_EQ(uploads[0].file->jobSessions.size(), 3u);
  EXPECT_EQ(uploads[0].file->jobSessions[0].assets, records_.jobSessions[0].Assets);
  EXPECT_EQ(uploads[0].file->policies.size(), 3u);
  EXPECT_EQ(uploads[0].file->restoreEvidences[0].session_id, "r1");
  // The window keeps the +02:00 of last_collect_date in both texts.
  EXPECT_EQ(uploads[0].startedAt, "2024-05-01 00:00:00");
  // The window ends ten minutes before the clock: 13:45:10Z less ten minutes is 13:35:10Z, which
  // is 15:35:10 at +02:00.
  EXPECT_EQ(uploads[0].endedAt, "2024-05-01 15:35:10");
  ASSERT_EQ(fixture_->calls.size(), 1u);
  EXPECT_EQ(fixture_->calls[0].startDate, "2024-05-01T00:00:00+02:00");
  EXPECT_EQ(fixture_->calls[0].endDate, "2024-05-01T15:35:10+02:00");
  // Unlike the window texts, the file name carries the clock's own time in the local zone, here
  // UTC. The rfind at position 0 tests for a prefix.
  EXPECT_EQ(uploads[0].fileName.rfind("corvenal_2024-05-01_13-45-10_.db", 0), 0u);

  // srv1, srv2 and db9: distinct non-empty names of assets and policies.
  EXPECT_TRUE(InStack("Total Job Sessions: 3, Policies: 3, Restores: 1, Assets: 3"));
  auto reports = central_.LogReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["status"], 1);
  EXPECT_EQ(reports[0]["started_at"], "2024-05-01 00:00:00");
  EXPECT_EQ(reports[0]["ended_at"], "2024-05-01 15:35:10");
  // The stamp is the start of the window, not its end and not the time of the run.
  EXPECT_EQ(repositories::GetToolSettingsById(c.Id)->LastUpdated, "2024-05-01 00:00:00");
  EXPECT_FALSE(fs::exists(utils::LogFilePath("info")));
  EXPECT_FALSE(fs::exists(WorkFolder(c)));
}

// Status 2 does not by itself mean a failed run: a failing importer gives the same number. What
// differs is the stamp, which is still written here.
TEST_F(ImportPassTest, WarningMakesStatusTwoButStillStamps) {
  auto c = Register("conn-w", {{"warning", "unmapped status X"}});
  StartCentral();
  ASSERT_TRUE(increment::Process(c, true).first);
  auto reports = central_.LogReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["status"], 2);
  EXPECT_EQ(repositories::GetToolSettingsById(c.Id)->LastUpdated, "2024-05-01 00:00:00");
}

TEST_F(ImportPassTest, FailingImporterIsReportedAndLeavesWindow) {
  auto c = Register("conn-f", {{"fail", "product said no"}});
  StartCentral();
  // Read before the run, because the row is compared with itself afterwards to show that a failure
  // leaves the stamp alone.
  auto before = repositories::GetToolSettingsById(c.Id)->LastUpdated;
  auto [ok, feedback] = increment::Process(c, true);
  EXPECT_FALSE(ok);
  EXPECT_NE(feedback.find("Error: product said no\nPath: "), std::string::npos) << feedback;
  auto reports = central_.LogReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["status"], 2);
  EXPECT_EQ(repositories::GetToolSettingsById(c.Id)->LastUpdated, before);
  EXPECT_TRUE(central_.Uploads().empty());
  EXPECT_FALSE(fs::exists(WorkFolder(c)));
  // The doubled "Error: Error:" is expected: the first is the label of the log line, the second
  // begins the feedback text put after it.
  EXPECT_NE(testsupport::ReadFile(utils::LogFilePath("error"))
                .find("Operation: increment, Name: server-conn-f, Tool: Fixture Tool, Error: Error: product said no"),
            std::string::npos);
}

TEST_F(ImportPassTest, NoSendStillCountsAsSuccess) {
  auto c = Register("conn-n", {{"skip_send", "true"}});
  StartCentral();
  ASSERT_TRUE(increment::Process(c, true).first);
  EXPECT_TRUE(central_.Uploads().empty());
  EXPECT_EQ(repositories::GetToolSettingsById(c.Id)->LastUpdated, "2024-05-01 00:00:00");
  EXPECT_TRUE(fs::exists(WorkFolder(c)));  // nothing sent, nothing removed
}

// 401 and 500 end the upload at the first reply, while 403 and 422 are tried six times with a wait
// of 300 s between tries, so five waits.
TEST_F(ImportPassTest, UploadRetryRules) {
  struct Case {
    int status;
    size_t attempts;
    size_t waits;
  };
  const Case cases[] = {{401, 1, 0}, {403, 6, 5}, {500, 1, 0}, {422, 6, 5}};
  StartCentral();
  int n = 0;
  for (const auto& cs : cases) {
    auto c = Register("conn-r" + std::to_string(n++), {});
    // Server records and sleeps add up over the cases, so both are emptied to count this case
    // alone.
    central_.ClearRecords();
    clock_.ClearSleeps();
    // One scripted reply per expected attempt; an extra attempt would show in the request count
    // below.
    for (size_t i = 0; i < cs.attempts; ++i)
      central_.Script(CentralCall::Inventory, cs.status, cs.status == 403 ? "{}" : R"({"message":"no way"})");
    auto [ok, feedback] = increment::Process(c, true);
    EXPECT_FALSE(ok) << cs.status;
    EXPECT_EQ(central_.Requests(CentralCall::Inventory).size(), cs.attempts) << cs.status;
    EXPECT_EQ(clock_.Sleeps().size(), cs.waits) << cs.status;
    for (auto d : clock_.Sleeps()) EXPECT_EQ(d, std::chrono::seconds(300));
    EXPECT_NE(feedback.find("\n Stack: "), std::string::npos) << feedback;
    // This is the clock's time, not the window start of 00:00:00 that a successful run leaves.
    EXPECT_EQ(repositories::GetToolSettingsById(c.Id)->LastUpdated, "2024-05-01 13:45:10") << cs.status;
    EXPECT_FALSE(fs::exists(WorkFolder(c)));
  }
}

TEST_F(ImportPassTest, UploadToAClosedPortFailsOnce) {
  auto c = Register("conn-closed", {});
  StartCentral();
  // With the hub active the upload goes to HubUrl instead of the central address. A refused
  // connection is not retried, so no wait is recorded.
  variables::IsHubActive = true;
  variables::HubUrl = "https://127.0.0.1:9";  // nothing listens there
  auto [ok, feedback] = increment::Process(c, true);
  // The flag is process-wide and TearDown does not reset it; left on, later tests would upload to
  // the closed port.
  variables::IsHubActive = false;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_TRUE(central_.Uploads().empty());
  EXPECT_EQ(central_.LogReports().size(), 1u);  // settings and logs still use the central address
}

TEST_F(ImportPassTest, DebugKeepsACopyOfTheWorkFolder) {
  auto c = Register("conn-d", {});
  StartCentral();
  // The refused upload makes the run fail, so the copy is shown to be kept for a failed run too.
  central_.Script(CentralCall::Inventory, 401, R"({"message":"denied"})");
  variables::GDebug = true;
  EXPECT_FALSE(increment::Process(c, true).first);
  variables::GDebug = false;
  bool copied = false;
  for (const auto& e : fs::directory_iterator(dir_.file("storage/Fixture Tool/debug")))
    copied |= e.path().filename().string().rfind("corvenal_", 0) == 0;
  EXPECT_TRUE(copied);
}

// The end is the clock less ten minutes, written in the offset of the last collect date: 13:35:10Z
// becomes 10:35:10 at -03:00. A fraction of a second in the start is dropped.
TEST_F(ImportPassTest, Windows) {
  struct Case {
    std::string lastCollect, start, end;
  };
  const Case cases[] = {
      // In the future: the end is moved one second later and may stay before the start.
      {"2024-05-01T20:00:00Z", "2024-05-01T20:00:00Z", "2024-05-01T13:35:11Z"},
      // Missing: the zero time, in UTC.
      {"", "0001-01-01T00:00:00Z", "2024-05-01T13:35:10Z"},
      {"2024-04-30T22:00:00.5-03:00", "2024-04-30T22:00:00-03:00", "2024-05-01T10:35:10-03:00"},
  };
  StartCentral();
  int n = 0;
  for (const auto& cs : cases) {
    fixture_->calls.clear();
    // Nothing is sent, since only the two texts handed to the importer matter here.
    auto c = Register("conn-win" + std::to_string(n++), {{"skip_send", "true"}}, cs.lastCollect);
    ASSERT_TRUE(increment::Process(c, true).first);
    ASSERT_EQ(fixture_->calls.size(), 1u);
    EXPECT_EQ(fixture_->calls[0].startDate, cs.start);
    EXPECT_EQ(fixture_->calls[0].endDate, cs.end);
  }
}

// One connection of each kind goes through a single pass: failing, inactive, working and
// unsupported. One upload and two reports show that neither failure stopped the pass.
TEST_F(ImportPassTest, PassSkipsInactiveAndGoesOnAfterFailures) {
  auto bad = Register("conn-bad", {{"fail", "boom"}});
  auto off = Register("conn-off", {});
  ASSERT_TRUE(repositories::ChangeStatusToolSettingById(off.Id, false));
  auto good = Register("conn-good", {});
  central_.AddConnection({.connectionId = "conn-unknown", .tenantId = "tenant-1", .toolName = "Commvault"});
  // The tool name is known but the version is not, which is enough for the connection to be
  // refused.
  auto unknown = repositories::AddToolSetting("legacy", "tenant-1", "AGENT-X", "conn-unknown", "Commvault", "9999", "");
  StartCentral();
  increment::Run(*repositories::GetToolSettings());
  // The inactive connection never reached the server; the unsupported one asked for settings only.
  for (const auto& r : central_.Requests()) EXPECT_NE(r.connectionId, "conn-off");
  EXPECT_EQ(central_.Uploads().size(), 1u);
  EXPECT_EQ(central_.Uploads()[0].connectionId, "conn-good");
  EXPECT_EQ(central_.LogReports().size(), 2u);  // bad and good; none for the unsupported one
  EXPECT_NE(testsupport::ReadFile(utils::LogFilePath("error")).find("Tool or version not supported"),
            std::string::npos);
  (void)bad;
  (void)unknown;
}

// The order of the two replies matters: 401 must come first, because the check that no error log
// exists would fail once the 500 had written one.
TEST_F(ImportPassTest, SettingsFailures) {
  auto c = Register("conn-s", {});
  StartCentral();
  central_.Script(CentralCall::Settings, 401, "{}");
  auto [ok, feedback] = increment::Process(c, true);
  EXPECT_FALSE(ok);
  EXPECT_EQ(feedback, "error retrieving connection params");
  EXPECT_FALSE(fs::exists(utils::LogFilePath("error")));  // 401 and 403 are not logged
  central_.Script(CentralCall::Settings, 500, "oops");
  auto second = increment::Process(c, true);
  EXPECT_EQ(second.second, "An unexpected error occurred, please check server status or contact support.");
  EXPECT_TRUE(fs::exists(utils::LogFilePath("error")));
  // Neither run got as far as sending a log report, since both stopped at the settings.
  EXPECT_TRUE(central_.LogReports().empty());
}

// The counter reads the assets text of each session. A null or an empty list counts as zero, and
// repeated or empty names are left out, so vm1, vm1 and "" give 1. A text of another shape fails
// the run before the upload.
TEST_F(ImportPassTest, AssetCounterReadsNullAsNoAssets) {
  struct Case {
    const char* name;
    std::string assets;
    bool sent;
    const char* line;  // the counter line, when sent
  };
  const Case cases[] = {
      {"null", "null", true, "Total Job Sessions: 1, Policies: 0, Restores: 0, Assets: 0"},
      {"empty list", "[]", true, "Total Job Sessions: 1, Policies: 0, Restores: 0, Assets: 0"},
      {"names", R"([{"name":"vm1"},{"name":"vm1"},{"name":""}])", true,
       "Total Job Sessions: 1, Policies: 0, Restores: 0, Assets: 1"},
      {"object, not a list", R"({"name":"vm1"})", false, nullptr},
      {"list of texts", R"(["vm1"])", false, nullptr},
      {"not JSON", "nul", false, nullptr},
  };
  StartCentral();
  int n = 0;
  for (const auto& cs : cases) {
    FixtureRecords one;
    one.jobSessions = {Job("s-null", cs.assets)};
    // The same file is rewritten for each case, so it must be in place before Process runs the
    // importer.
    dir_.write("fixture.json", FixtureJson(one));
    auto c = Register("conn-a" + std::to_string(n++), {});
    // The first two cases expect the same line, so without this the second could pass on the line
    // left by the first.
    variables::LogStack.clear();
    central_.ClearRecords();
    auto [ok, feedback] = increment::Process(c, true);
    EXPECT_EQ(ok, cs.sent) << cs.name << ": " << feedback;
    EXPECT_EQ(central_.Uploads().size(), cs.sent ? 1u : 0u) << cs.name;
    if (cs.sent) {
      EXPECT_TRUE(InStack(cs.line)) << cs.name;
      // Counting does not alter the text: null arrives as null, not as an empty list.
      EXPECT_EQ(central_.Uploads()[0].file->jobSessions[0].assets, cs.assets) << cs.name;
    } else {
      EXPECT_NE(feedback.find("Debug Data"), std::string::npos) << cs.name << ": " << feedback;
    }
  }
}
