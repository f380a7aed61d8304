// The real agent process importing from the Druva stand-in and uploading to the central-server stand-in, pass
// after pass: running jobs are kept in the store, sent once they have finished, and their rows deleted only after
// a good upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "imports/druva/druvaV1/running.h"
#include "repositories/repositories.h"
#include "repositories/running_jobs.h"
#include "support/http/central_server.h"
#include "support/http/tls.h"
#include "support/imports/druva/product.h"
#include "support/imports/kit.h"
#include "support/support.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace {

using namespace testsupport;
namespace sd = testsupport::druva;
using druvaV1::RunningJobSession;
using repositories::RunningJobType;

constexpr const char* Start = "2024-05-01T00:00:00Z";
constexpr const char* Conn = "conn-druva";

std::string Job(int64_t id, const std::string& status, const std::string& end, const std::string& message = "") {
  return nlohmann::json{{"jobID", id},
                        {"vmName", "vm-" + std::to_string(id)},
                        {"backupPolicyID", 9},
                        {"backupsetID", 5},
                        {"executionDetails",
                         {{"startTime", "2024-05-01T01:00:00Z"}, {"endTime", end}, {"status", status},
                          {"errorCode", status == "Successful" ? "0" : "E1"}, {"errorMessage", message}}},
                        {"dataTransfer", {{"dataTransferCloudInBytes", 1000 + id}}}}
      .dump();
}
std::string Restore(int64_t id, const std::string& end) {
  return nlohmann::json{{"jobID", id},
                        {"executionDetails",
                         {{"scheduleTime", "2024-05-01T02:00:00Z"}, {"endTime", end},
                          {"status", end.empty() ? "Running" : "Successful"}, {"restoredDataInBytes", 10 * id}}}}
      .dump();
}

class DruvaPass : public ::testing::Test {
 protected:
  void SetUp() override {
    druva.MountEmpty();
    druva.Start();
    runner = std::make_unique<PassRunner>(PassConnection{.tool = "Druva", .version = "1", .settings = druva.Settings(),
                                                         .lastCollectDate = Start, .connectionId = Conn});
  }

  std::map<int64_t, RunningJobSession> Rows(RunningJobType type) {
    std::map<int64_t, RunningJobSession> out;
    variables::GPATH = runner->dir().path();
    auto h = repositories::GetRunningJobs<RunningJobSession>(Conn, type);
    EXPECT_TRUE(h);
    if (h) {
      auto m = h->Get();
      EXPECT_TRUE(m) << m.error().text();
      if (m) out = *m;
    }
    variables::GPATH.clear();
    return out;
  }
  static std::vector<int64_t> Ids(const std::map<int64_t, RunningJobSession>& rows) {
    std::vector<int64_t> out;
    for (const auto& [id, r] : rows) out.push_back(r.JobId);
    std::sort(out.begin(), out.end());
    return out;
  }

  // One pass; its upload's decrypted rows.
  database::ExportFile Pass(bool wantSuccess = true) {
    auto r = runner->Run();
    EXPECT_EQ(r.process.exitCode, 0) << r.process.err;
    EXPECT_EQ(r.Succeeded(), wantSuccess) << r.process.out;
    auto file = r.File();
    return file ? *file : database::ExportFile{};
  }
  static std::vector<std::string> Sessions(const database::ExportFile& f) {
    std::vector<std::string> out;
    for (const auto& s : f.jobSessions) out.push_back(s.session_id);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Restores(const database::ExportFile& f) {
    std::vector<std::string> out;
    for (const auto& s : f.restoreEvidences) out.push_back(s.session_id);
    std::sort(out.begin(), out.end());
    return out;
  }

  TrustTestCA trust;
  sd::Product druva;
  std::unique_ptr<PassRunner> runner;
};

TEST_F(DruvaPass, RunningJobsAreKeptUntilALaterPassSeesThemFinishedAndThenSentOnce) {
  const std::string from = sd::Q({{"fromTime", Start}});
  druva.Report("vmware", "jobs/backups",
               {"[" + Job(101, "Successful", "2024-05-01T02:00:00Z") + "," + Job(102, "Running", "") + "," +
                Job(103, "Failed", "2024-05-01T03:00:00Z", "disk <full>") + "]"},
               from, true);
  druva.Report("vmware", "backupsets", {R"([{"backupsetID":5,"name":"bs-5","backupPolicyID":9}])"});
  druva.Report("vmware", "policies",
               {R"([{"policyId":9,"policyName":"Gold","policyType":"VMware","Retention":{"allSnapshots":"7 days","weekly":"5 weeks","monthly":"3 months","yearly":"1 years"}}])"});
  druva.AzureList("backup", {"[" + sd::AzJob(201, 1714528800) + "," + sd::AzJob(202, 0) + "]"});
  druva.AzureSizeLog(201, {R"([{"message":"Estimation for Backup completed. Total Size: 2.048"}])"});
  druva.AzureSizeLog(202, {"[]"});
  druva.Report("fileserver", "jobs/restores", {"[" + Restore(301, "2024-05-01T04:00:00Z") + "," + Restore(302, "") + "]"},
               from, true);
  druva.AzureList("restore", {"[" + sd::AzJob(401, 0) + "]"});
  druva.AzureSizeLog(401, {"[]"});

  // Pass 1: the finished ones are sent, the running ones kept with the window's API dates.
  auto first = Pass();
  EXPECT_EQ(Sessions(first), (std::vector<std::string>{"101", "103", "201"}));
  EXPECT_EQ(Restores(first), (std::vector<std::string>{"301"}));
  ASSERT_EQ(first.policies.size(), 1u);
  EXPECT_EQ(first.policies[0].policy_name, "Gold");
  EXPECT_EQ(first.policies[0].asset_name, "bs-5");
  for (const auto& s : first.jobSessions) {
    if (s.session_id == "101") {
      EXPECT_EQ(s.policy_name, "VMware|Gold|bs-5");
      EXPECT_EQ(s.start_time, "1714525200");
      EXPECT_EQ(s.expiration_at, std::to_string(1714525200 + 7 * 86400));
      EXPECT_EQ(s.logs, "");
      EXPECT_EQ(s.assets, R"([{"name":"vm-101"}])");
    }
    if (s.session_id == "103") {
      EXPECT_EQ(s.logs, R"([{"date":"1714532400","error_code":"E1","message":"disk \u003cfull\u003e"}])");
    }
    if (s.session_id == "201") {
      EXPECT_EQ(s.size, "2048");
      EXPECT_EQ(s.policy_name, "Unknown|Unknown|Unknown");
    }
  }
  auto jobs = Rows(RunningJobType::Backup);
  auto restores = Rows(RunningJobType::Restore);
  EXPECT_EQ(Ids(jobs), (std::vector<int64_t>{102, 202}));
  EXPECT_EQ(Ids(restores), (std::vector<int64_t>{302, 401}));
  ASSERT_FALSE(jobs.empty());
  const std::string end1 = jobs.begin()->second.EndTime;
  for (const auto& rows : {jobs, restores})
    for (const auto& [id, r] : rows) {
      EXPECT_EQ(r.StartTime, Start);
      EXPECT_EQ(r.EndTime, end1);
    }
  auto listed = druva.Requests(sd::ReportPath("vmware", "jobs/backups"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].params.find("endTime")->second, end1);

  // The next window must end later than the kept one, so the two listings are told apart.
  auto end1Unix = utils::ParseRFC3339(end1);
  ASSERT_TRUE(end1Unix);
  for (int i = 0; i < 40 && std::time(nullptr) - 600 <= end1Unix->unix; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Pass 2: 102, 202 and 302 have finished; 401 still runs.
  druva.Report("vmware", "jobs/backups", {"[" + Job(102, "Successful", "2024-05-01T05:00:00Z") + "]"},
               sd::WindowQuery(Start, end1));
  druva.Report("vmware", "jobs/backups", {"[]"}, from, true);
  druva.Report("fileserver", "jobs/restores", {"[" + Restore(302, "2024-05-01T05:00:00Z") + "]"},
               sd::WindowQuery(Start, end1));
  druva.Report("fileserver", "jobs/restores", {"[]"}, from, true);
  druva.AzureList("backup", {"[]"});
  druva.AzureList("restore", {"[]"});
  druva.AzureJob(202, "[" + sd::AzJob(202, 1714550400) + "]");
  druva.AzureJob(401, "[" + sd::AzJob(401, 0) + "]");
  auto second = Pass();
  EXPECT_EQ(Sessions(second), (std::vector<std::string>{"102", "202"}));
  EXPECT_EQ(Restores(second), (std::vector<std::string>{"302"}));
  EXPECT_TRUE(Rows(RunningJobType::Backup).empty());
  auto left = Rows(RunningJobType::Restore);
  ASSERT_EQ(left.size(), 1u);
  auto kept401 = std::find_if(restores.begin(), restores.end(), [](const auto& r) { return r.second.JobId == 401; });
  ASSERT_NE(kept401, restores.end());
  EXPECT_EQ(*left.begin(), *kept401);  // the same row, untouched

  // Pass 3: 401 has finished, but the upload fails: it is sent and its row stays.
  druva.AzureJob(401, "[" + sd::AzJob(401, 1714554000) + "]");
  runner->central().Script(CentralCall::Inventory, 500, R"({"message":"storage full"})");
  auto third = Pass(false);
  EXPECT_EQ(Restores(third), (std::vector<std::string>{"401"}));
  EXPECT_EQ(Rows(RunningJobType::Restore), left);

  // Pass 4: sent again, now for good, and the row goes.
  auto fourth = Pass();
  EXPECT_EQ(Restores(fourth), (std::vector<std::string>{"401"}));
  EXPECT_TRUE(Sessions(fourth).empty());
  EXPECT_TRUE(Rows(RunningJobType::Restore).empty());
  auto fifth = Pass();
  EXPECT_TRUE(Restores(fifth).empty());
}

}  // namespace
