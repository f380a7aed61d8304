/*
 * Runs the whole importer against a mock Druva server, with the real running-job store and a
 * recorder in place of the upload. Most checks compare two things after a run: what the recorder
 * received and which rows are left in the store. Several tests call Run repeatedly on the same
 * store, so rows left by one run are the input of the next, and replies are mounted anew in
 * between to let a job finish. T0, T1 and T2 bound two adjoining windows of six hours.
 */
#include "imports/druva/druvaV1/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/druva/druvaV1/harness_test.h"
#include "imports/druva/druvaV1/running.h"
#include "imports/registry.h"
#include "repositories/running_jobs.h"

namespace druvaV1 {
namespace {

namespace sd = testsupport::druva;
using repositories::RunningJobType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr const char* T0 = "2024-05-01T00:00:00Z";
constexpr const char* T1 = "2024-05-01T06:00:00Z";
constexpr const char* T2 = "2024-05-01T12:00:00Z";
constexpr const char* Conn = "conn-1";

// Policy 9 and backupset 5 match the ids mounted in the first test, which lets a job resolve to
// its policy name. An empty end stands for a job that is still running.
std::string ReportJob(int64_t id, const std::string& status, const std::string& end) {
  return nlohmann::json{{"jobID", id},
                        {"vmName", "vm-" + std::to_string(id)},
                        {"backupPolicyID", 9},
                        {"backupsetID", 5},
                        {"executionDetails",
                         {{"startTime", "2024-05-01T01:00:00Z"}, {"endTime", end}, {"status", status},
                          {"errorCode", "0"}, {"errorMessage", ""}}},
                        {"dataTransfer", {{"dataTransferCloudInBytes", 100 * id}}}}
      .dump();
}
// The status follows from end, so a restore without an end time cannot claim to be successful.
std::string ReportRestore(int64_t id, const std::string& end) {
  return nlohmann::json{{"jobID", id},
                        {"executionDetails",
                         {{"scheduleTime", "2024-05-01T01:00:00Z"}, {"endTime", end}, {"status", end.empty() ? "Running" : "Successful"},
                          {"restoredDataInBytes", 10 * id}}}}
      .dump();
}
// Azure times are Unix seconds, and an ended of 0 means still running. The created time 1714525200
// is 01:00 UTC on 2024-05-01, the same start the report jobs use.
std::string AzJob(int64_t id, int64_t ended) {
  return nlohmann::json{{"jobID", id}, {"createdTS", 1714525200}, {"endedTS", ended}, {"resourceName", "az"},
                        {"stateLabel", ended ? "Successful" : "Running"}}
      .dump();
}

class ExecuteTest : public druvaV1::testkit::DruvaTest {
 protected:
  utils::Status Run(const std::string& start, const std::string& end, utils::Status reply = utils::Ok()) {
    // Started on the first run only, so a test can mount its replies beforehand and then run
    // several times against the same server.
    if (!started_) {
      druva.Start();
      started_ = true;
    }
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = druva.Settings();
    // This is what the send callback returns, so passing a failure plays a refused upload.
    send.reply = reply;
    // Fetched through the registry, so the tests also cover that the importer is registered under
    // this name and version.
    auto executor = imports::FindExecutor("Druva", "1");
    EXPECT_NE(executor, nullptr);
    // A plain return is needed because ASSERT macros cannot be used in a function that returns a
    // value.
    if (!executor) return utils::Failf("not registered");
    repositories::ToolSetting tool;
    tool.ConnectionId = Conn;
    return executor->Execute(tool, params, start, end, utils::Zone::UTC(), send.Callback());
  }

  std::vector<RunningJobSession> Rows(RunningJobType type) {
    auto h = repositories::GetRunningJobs<RunningJobSession>(Conn, type);
    EXPECT_TRUE(h);
    auto m = h->Get();
    EXPECT_TRUE(m);
    std::vector<RunningJobSession> out;
    // Row ids are left out so that tests can compare rows by content.
    for (const auto& [id, r] : *m) out.push_back(r);
    return out;
  }
  std::vector<std::string> SessionIds() const {
    std::vector<std::string> out;
    for (const auto& s : send.sessions) out.push_back(s.SessionId);
    return out;
  }
  std::vector<std::string> RestoreIds() const {
    std::vector<std::string> out;
    for (const auto& r : send.restores) out.push_back(r.SessionId);
    return out;
  }
  testsupport::SendRecorder send;
};

TEST_F(ExecuteTest, UnfinishedJobsAreKeptAndSentOnceTheyHaveFinished) {
  druva.MountEmpty();
  druva.Report("vmware", "jobs/backups",
               {"[" + ReportJob(1, "Successful", "2024-05-01T02:00:00Z") + "," + ReportJob(2, "Running", "") + "]"},
               sd::WindowQuery(T0, T1));
  druva.Report("vmware", "backupsets", {R"([{"backupsetID":5,"name":"bs-5","backupPolicyID":9}])"});
  druva.Report("vmware", "policies", {R"([{"policyId":9,"policyName":"Gold","policyType":"VMware"}])"});
  druva.Report("fileserver", "jobs/restores", {"[" + ReportRestore(4, "2024-05-01T03:00:00Z") + "]"},
               sd::WindowQuery(T0, T1));
  druva.AzureList("restore", {"[" + AzJob(3, 0) + "]"});
  druva.AzureSizeLog(3, {"[]"});

  auto st = Run(T0, T1);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  EXPECT_THAT(SessionIds(), ElementsAre("1"));
  // Joined from three replies: job 2's sibling, job 1, names backupset 5 and policy 9, which give
  // "bs-5", "Gold" and the type "VMware".
  EXPECT_EQ(send.sessions[0].PolicyName, "VMware|Gold|bs-5");
  EXPECT_THAT(send.policies, ElementsAre(utils::Policy{"Gold", "bs-5"}));
  EXPECT_THAT(RestoreIds(), ElementsAre("4"));
  // The row stores the window of the run that saw the job, which later lookups need to find it
  // again.
  EXPECT_THAT(Rows(RunningJobType::Backup), ElementsAre(RunningJobSession{2, "vmware", T0, T1}));
  EXPECT_THAT(Rows(RunningJobType::Restore), ElementsAre(RunningJobSession{3, "azurevm", T0, T1}));
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));

  // The same window again: the running job is asked for and seen once more, and still kept once.
  druva.AzureJob(3, "[" + AzJob(3, 0) + "]");
  st = Run(T0, T1);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Rows(RunningJobType::Backup).size(), 1u);
  EXPECT_EQ(Rows(RunningJobType::Restore).size(), 1u);

  // Next window: job 2 has finished in the window it was kept with; the restore still runs.
  druva.Report("vmware", "jobs/backups", {"[" + ReportJob(2, "Failed", "2024-05-01T07:00:00Z") + "]"},
               sd::WindowQuery(T0, T1));
  // The new window is empty, so job 2 can reach the recorder only through its kept row and the
  // lookup over T0 to T1.
  druva.Report("vmware", "jobs/backups", {"[]"}, sd::WindowQuery(T1, T2));
  druva.Report("fileserver", "jobs/restores", {"[]"}, sd::WindowQuery(T1, T2));
  druva.AzureJob(3, "[" + AzJob(3, 0) + "]");
  druva.AzureList("restore", {"[]"});
  // Reset so that the check below counts this run alone.
  send.calls = 0;
  st = Run(T1, T2);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  EXPECT_THAT(SessionIds(), ElementsAre("2"));
  EXPECT_EQ(send.sessions[0].Status, "Failed");
  // The log date is the job's end time in Unix seconds: 07:00 UTC on 2024-05-01 is 1714546800.
  EXPECT_EQ(send.sessions[0].Logs, R"([{"date":"1714546800","error_code":"0","message":"Failed"}])");
  EXPECT_THAT(RestoreIds(), IsEmpty());
  EXPECT_THAT(Rows(RunningJobType::Backup), IsEmpty());
  // The restore keeps T0 and T1 although the run covered T1 to T2, because a row still running is
  // not rewritten.
  EXPECT_THAT(Rows(RunningJobType::Restore), ElementsAre(RunningJobSession{3, "azurevm", T0, T1}));

  // The restore finishes: sent once, its row goes; a further run sends it no more.
  druva.AzureJob(3, "[" + AzJob(3, 1714550400) + "]");
  ASSERT_TRUE(Run(T1, T2));
  EXPECT_THAT(RestoreIds(), ElementsAre("3"));
  EXPECT_THAT(Rows(RunningJobType::Restore), IsEmpty());
  ASSERT_TRUE(Run(T1, T2));
  EXPECT_THAT(RestoreIds(), IsEmpty());
}

TEST_F(ExecuteTest, AFailedSendKeepsEveryConsumedRowForTheNextRun) {
  druva.MountEmpty();
  // Written straight to the store, these rows take the place of an earlier run that saw both jobs
  // running.
  ASSERT_TRUE(repositories::AddRunningJob(Conn, RunningJobType::Backup, RunningJobSession{2, "vmware", T0, T1}));
  ASSERT_TRUE(repositories::AddRunningJob(Conn, RunningJobType::Restore, RunningJobSession{4, "fileserver", T0, T1}));
  druva.Report("vmware", "jobs/backups", {"[" + ReportJob(2, "Successful", "2024-05-01T07:00:00Z") + "]"},
               sd::WindowQuery(T0, T1));
  druva.Report("fileserver", "jobs/restores", {"[" + ReportRestore(4, "2024-05-01T07:00:00Z") + "]"},
               sd::WindowQuery(T0, T1));

  auto st = Run(T1, T2, utils::Failf("upload refused"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  // One call shows that the run got as far as sending, so the rows below survived a refused send
  // and not an earlier error.
  EXPECT_EQ(send.calls, 1);
  EXPECT_EQ(Rows(RunningJobType::Backup).size(), 1u);
  EXPECT_EQ(Rows(RunningJobType::Restore).size(), 1u);

  // The same run with an accepting callback finds both jobs again through their rows, sends them
  // and clears the store.
  ASSERT_TRUE(Run(T1, T2));
  EXPECT_THAT(SessionIds(), ElementsAre("2"));
  EXPECT_THAT(RestoreIds(), ElementsAre("4"));
  EXPECT_THAT(Rows(RunningJobType::Backup), IsEmpty());
  EXPECT_THAT(Rows(RunningJobType::Restore), IsEmpty());
}

// A row whose lookup fails ends the run before the send, and with it before any delete, so the row
// is still there to fail the next run as well.
TEST_F(ExecuteTest, KeptRowsThatCannotBeLookedUpEndEveryRunWithoutSending) {
  druva.MountEmpty();
  struct Case {
    std::string name;
    RunningJobType type;
    RunningJobSession row;
    std::string want;
  } cases[] = {
      {"job gone from the product", RunningJobType::Backup, {2, "vmware", T0, T1}, "job id 2 not found"},
      {"restore gone from the product", RunningJobType::Restore, {5, "hyperv", T0, T1}, "restore id 5 not found"},
      {"azure job gone", RunningJobType::Backup, {6, "azurevm", T0, T1}, "job not found"},
      {"unknown workload", RunningJobType::Backup, {7, "tape", T0, T1}, "\"tape\""},
  };
  // The Azure lookup reads a reply of its own for the job id, so "gone" has to be mounted as an
  // empty list there.
  druva.AzureJob(6, "[]");
  for (const auto& c : cases) {
    ASSERT_TRUE(repositories::AddRunningJob(Conn, c.type, c.row));
    // The second round shows that the outcome repeats and does not use up the row.
    for (int run = 0; run < 2; ++run) {
      send.calls = 0;
      auto st = Run(T1, T2);
      ASSERT_FALSE(st) << c.name;
      EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
      EXPECT_EQ(send.calls, 0) << c.name;
    }
    EXPECT_EQ(Rows(c.type).size(), 1u) << c.name;
    auto h = repositories::GetRunningJobs<RunningJobSession>(Conn, c.type);
    auto rows = h->Get();
    ASSERT_TRUE(rows);
    // Removed by hand, because a leftover row would be looked up in the next case too and could
    // fail it with the wrong message.
    for (const auto& [id, r] : *rows) ASSERT_TRUE(repositories::DeleteRunningJob(id));
  }
}

// Job 2 comes back once through its row, over T0 to T1, and once from the current window, T1 to
// T2. The two lists are joined without comparing ids, so the recorder sees it twice, while its
// single row is deleted.
TEST_F(ExecuteTest, AJobInTheWindowAndInTheKeptRowsIsSentTwice) {
  druva.MountEmpty();
  ASSERT_TRUE(repositories::AddRunningJob(Conn, RunningJobType::Backup, RunningJobSession{2, "vmware", T0, T1}));
  const std::string done = "[" + ReportJob(2, "Successful", "2024-05-01T07:00:00Z") + "]";
  druva.Report("vmware", "jobs/backups", {done}, sd::WindowQuery(T0, T1));
  druva.Report("vmware", "jobs/backups", {done}, sd::WindowQuery(T1, T2));
  ASSERT_TRUE(Run(T1, T2));
  EXPECT_THAT(SessionIds(), ElementsAre("2", "2"));
  EXPECT_THAT(Rows(RunningJobType::Backup), IsEmpty());
}

TEST_F(ExecuteTest, FailuresBeforeTheSendSendNothingAndKeepRowsAlreadyWritten) {
  druva.MountEmpty();
  druva.Report("vmware", "jobs/backups", {"[" + ReportJob(2, "Running", "") + "]"}, sd::WindowQuery(T0, T1));
  // Restores are read after the jobs have been processed, so by the time this error ends the run,
  // the row for job 2 is already in the store.
  druva.server().Route("GET", sd::ReportPath("nas", "jobs/restores"), {.status = 500, .body = "nas down"});
  auto st = Run(T0, T1);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("nas down"));
  EXPECT_EQ(send.calls, 0);
  EXPECT_THAT(Rows(RunningJobType::Backup), ElementsAre(RunningJobSession{2, "vmware", T0, T1}));

  // Clears the requests of the run above, so the empty list checked after the loop speaks for the
  // two bad dates alone.
  druva.server().ClearRecords();
  // The first pair has a start without a time of day, the second a good start with an unreadable
  // end, so both conversions are reached.
  for (const auto& [start, end] : {std::pair<std::string, std::string>{"2024-05-01", T1}, {T0, "later"}}) {
    auto bad = Run(start, end);
    ASSERT_FALSE(bad) << start << " " << end;
    EXPECT_THAT(bad.error().text(), HasSubstr("parsing time")) << start << " " << end;
  }
  EXPECT_THAT(druva.Requests(), IsEmpty());
  EXPECT_EQ(send.calls, 0);
}

// Covers an offset that is folded into UTC, a fraction that is dropped, and a conversion across
// midnight: 23:30 at -01:00 on April 30 is 00:30 UTC on May 1.
TEST(ApiDates, WindowBoundsBecomeUtcTexts) {
  struct Case {
    std::string in, want;
  } cases[] = {{"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
               {"2024-05-01T10:00:00.75Z", "2024-05-01T10:00:00Z"},
               {"2024-04-30T23:30:00-01:00", "2024-05-01T00:30:00Z"}};
  for (const auto& c : cases) {
    auto got = convertDateToApiFormat(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want);
  }
  // Without an offset the instant is not known, so the text is refused and not taken as UTC.
  EXPECT_FALSE(convertDateToApiFormat("2024-05-01T10:00:00"));
}

}  // namespace
}  // namespace druvaV1
