// Import pass throughput: for each importer, one real `--mode=increment` pass of the agent (its test build, which
// trusts the test CA) against a loopback stand-in of the product serving N finished jobs with the product's reply
// shapes and paging, and the central-server stand-in; then a plain keep-alive libcurl client replaying exactly the
// requests the agent made, at the importer's own concurrency, as a child process of its own. CPU is user + system
// of each child (the stand-ins run in this process and are not counted).
// Usage: bench_pass_bench [--importer=commvault|netbackup|druva|all] [--with-pauses] [--rounds=R] [N ...]
// (default all, one round, 10000 100000; with R rounds the best round of each side counts). The agent's own
// pauses (NetBackup's 200 ms after every GET) are skipped unless --with-pauses: they cost no CPU, and with them
// the wall time measures the product's pacing.
// PASS_BENCH_PROFILE="perf record -g -o agent.data -p" attaches that command to each agent pass (its pid appended),
// PASS_BENCH_PLAIN_PROFILE to each plain client.
// Where the importer walks a listing page by page (each page's requests answered before the next page is asked
// for, as its rules require), the plain client runs twice: free-running over all requests, and in the importer's
// page order ("plain paged"). The agent/transport ratio compares the agent with the page-ordered run where there
// is one. Each importer's ratio at the largest N gets a line of its own; the last line is the worst of them.
#include <curl/curl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http/server.h"
#include "support/http/tls.h"
#include "support/imports/kit.h"
#include "support/support.h"

namespace {

constexpr int64_t kFirstStart = 1714550400;  // 2024-05-01T08:00:00Z

struct Recorded {
  std::string method, target, contentType, authorization, acceptEncoding, body;
  std::chrono::steady_clock::time_point at;  // when the stand-in had read it
};

// Commvault's reply shapes, generated for job i of n.
std::string JobSummary(int64_t i) {
  const int64_t id = 100000 + i;
  const int64_t start = kFirstStart + i * 30;
  return fmt::format(
      R"({{"jobSummary": {{"jobId": {0}, "vsaParentJobID": 0, "sizeOfApplication": {1}, "opType": 4, "backupSetName": "defaultBackupSet", "status": "{2}", "jobType": "Backup", "backupLevel": {3}, "backupLevelName": "{4}", "jobStartTime": {5}, "jobEndTime": {6}, "appTypeName": "Windows File System", "destClientName": "fs{7:03}.corp.local", "subclientName": "default", "pendingReason": "", "pendingReasonErrorCode": "", "retainUntil": {8}, "subclient": {{"clientId": {7}, "clientName": "fs{7:03}.corp.local", "instanceId": 1, "instanceName": "DefaultInstanceName", "subclientId": 12, "subclientName": "default", "applicationId": 33, "appName": "Windows File System", "commCellName": "cs01"}}, "storagePolicy": {{"storagePolicyName": "SP-Disk", "storagePolicyId": 3}}}}}})",
      id, 1073741824 + i * 4096, i % 4 == 0 ? "Completed w/ one or more errors" : "Completed", i % 7 == 0 ? 1 : 2,
      i % 7 == 0 ? "Full" : "Incremental", start, start + 1800, i % 500, start + 30 * 86400);
}

std::string JobDetails(int64_t id) {
  return fmt::format(
      R"({{"job": {{"jobDetail": {{"generalInfo": {{"jobStartedFrom": "Scheduled", "retainedUntil": {0}, "plan": {{"planId": 0}}, "taskData": {{"taskId": 11, "taskName": "Daily File Servers"}}, "subclient": {{"clientName": "fs{1:03}.corp.local", "subclientName": "default"}}, "storagePolicy": {{"storagePolicyName": "SP-Disk", "storagePolicyId": 3}}}}, "progressInfo": {{"reasonForJobDelay": ""}}}}}}}})",
      kFirstStart + 40 * 86400, id % 500);
}

std::string Events(int64_t id) {
  return fmt::format(
      R"({{"commservEvents": [{{"severity": 6, "eventCode": "318769945", "eventCodeString": "19:1049", "description": "Item [C:\\data\\{0}] was not backed up: the file is locked by another process.", "timeSource": {1}, "jobId": {0}}}, {{"severity": 3, "eventCode": "318769950", "eventCodeString": "91:241", "description": "Job completed with one or more errors.", "timeSource": {1}, "jobId": {0}}}]}})",
      id, kFirstStart);
}

// A product stand-in: one HTTPS loopback server recording every request it answers.
class Stand {
 public:
  virtual ~Stand() = default;
  std::string url() const { return srv_.url(); }
  std::vector<Recorded> Requests() {
    std::lock_guard lock(mu_);
    return recorded_;
  }
  virtual testsupport::PassConnection Connection() const = 0;
  virtual size_t Concurrency() const = 0;  // the importer's own workers at once
  // The paths of the listings the importer walks page by page: each such request goes out alone, once every
  // request before it was answered, and the requests after it wait for its reply.
  virtual std::vector<std::string> Listings() const { return {}; }

 protected:
  Stand() : srv_(testsupport::LoopbackServer::Https()) {
    // A product keeps its connections open: the test servers' few requests per connection would measure TLS
    // handshakes instead of the clients.
    srv_.raw().set_keep_alive_max_count(1000000);
    srv_.raw().set_keep_alive_timeout(30);
    // Headers and body go out in separate writes: without this every reply waits for a delayed ACK.
    srv_.raw().set_tcp_nodelay(true);
  }
  httplib::Server& s() { return srv_.raw(); }
  // Products answer gzip when asked for it; left to itself the stand-in library would pick brotli at its slowest
  // setting, a cost of the stand-in's and not of either client. The charset keeps the library from compressing
  // a second time.
  static void Reply(const httplib::Request& req, httplib::Response& res, std::string body, std::string type) {
    if (req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
      std::string packed;
      httplib::detail::gzip_compressor gz;
      gz.compress(body.data(), body.size(), true, [&](const char* d, size_t n) {
        packed.append(d, n);
        return true;
      });
      res.set_header("Content-Encoding", "gzip");
      body = std::move(packed);
    }
    if (type.find(';') == std::string::npos) type += ";charset=UTF-8";
    res.set_content(std::move(body), type);
  }
  void Start() { srv_.Start(); }
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    recorded_.push_back({req.method, req.target, req.get_header_value("Content-Type"),
                         req.get_header_value("Authorization"), req.get_header_value("Accept-Encoding"), req.body,
                         std::chrono::steady_clock::now()});
  }

 private:
  std::mutex mu_;
  std::vector<Recorded> recorded_;
  testsupport::LoopbackServer srv_;
};

class CommvaultStand : public Stand {
 public:
  explicit CommvaultStand(int64_t n) : n_(n) {
    auto& s = this->s();
    const std::string root = "/commandcenter/api/";
    s.Post(root + "login", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Reply(req, res, R"({"userName": "backupadmin", "token": "QSDK 3a1f9c0e7b2d4c68a5e1", "loginAttempts": 0})",
                      "application/json");
    });
    s.Get(root + "SchedulePolicy", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Reply(req, res, R"({"taskDetail": []})", "application/json");
    });
    s.Post(root + "Jobs", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      bool restores = false;
      int64_t offset = 0, limit = 50;
      if (body.is_object()) {
        if (auto f = body.find("jobFilter"); f != body.end() && f->is_object())
          if (auto t = f->find("jobTypeList"); t != f->end()) restores = *t == nlohmann::json::array({5});
        if (auto p = body.find("pagingConfig"); p != body.end() && p->is_object()) {
          if (auto o = p->find("offset"); o != p->end() && o->is_number_integer()) offset = o->get<int64_t>();
          if (auto l = p->find("limit"); l != p->end() && l->is_number_integer()) limit = l->get<int64_t>();
        }
      }
      const int64_t total = restores ? 0 : n_;
      std::string out = fmt::format(R"({{"totalRecordsWithoutPaging": {}, "jobs": [)", total);
      for (int64_t i = offset; i < std::min(total, offset + limit); ++i) {
        if (i > offset) out += ",\n";
        out += JobSummary(i);
      }
      out += "]}";
      Reply(req, res, out, "application/json");
    });
    s.Post(root + "JobDetails", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      int64_t id = body.is_object() && body.contains("jobId") && body["jobId"].is_number_integer() ? body["jobId"].get<int64_t>() : 0;
      Reply(req, res, JobDetails(id), "application/json");
    });
    s.Get(root + "Events", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Reply(req, res, Events(std::atoll(req.get_param_value("jobId").c_str())), "application/json");
    });
    Start();
  }
  testsupport::PassConnection Connection() const override {
    return {.tool = "Commvault", .version = "1132",
            .settings = {{"api_url", url()}, {"username", "backupadmin"}, {"password", "s3cr3t"}},
            .lastCollectDate = "2024-05-01T00:00:00Z", .name = "cv-bench"};
  }
  size_t Concurrency() const override { return 15; }
  std::vector<std::string> Listings() const override { return {"/commandcenter/api/Jobs"}; }

 private:
  int64_t n_;
};

// NetBackup's reply shapes. The backup list holds N parent jobs; every tenth parent has a listed child, every
// hundredth an orphan child (its parent not listed: its try-logs are read and it is parked), every twentieth
// parent failed (its family's try-logs are read). Job lists page by cursor, policies by offset.
constexpr int64_t kNbFirstJob = 2000000;
constexpr int64_t kNbFirstRestore = 9000000;
constexpr int64_t kNbPolicies = 40, kNbPlans = 5;

std::string NbTime(int64_t unix) {
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct NbJob {
  int64_t id, parent, kb;
  bool restore;
};

std::string NbListItem(const NbJob& j) {
  const int64_t start = kFirstStart + (j.id % 100000) * 20;
  return fmt::format(
      R"({{"type":"job","id":"{0}","attributes":{{"jobId":{0},"parentJobId":{1},"activeProcessId":4711,"jobType":"{2}","jobSubType":"IMMEDIATE","policyType":"STANDARD","policyName":"P-daily-{3:02}","scheduleType":"{4}","scheduleName":"daily","clientName":"fs{3:03}.corp.local","controlHost":"media01","jobOwner":"root","jobGroup":"root","backupId":"fs{3:03}_{5}","sourceMediaServerName":"media01","destinationMediaServerName":"media01","destinationStorageUnitName":"stu-disk","numberOfFiles":{6},"kilobytesTransferred":{7},"kilobytesToTransfer":{7},"transferRate":51200,"percentComplete":100,"restartable":0,"suspendable":0,"resumable":0,"killable":1,"frozenImage":0,"transportType":"LAN","currentOperation":0,"jobState":"DONE","state":"DONE","status":0,"retentionLevel":1,"try":1,"startTime":"{8}","endTime":"{9}","elapsedTime":"PT30M","lastUpdateTime":"{9}","jobQueueReason":0,"priority":0,"compression":0,"offHostType":"STANDARD"}}}})",
      j.id, j.parent, j.restore ? "RESTORE" : "BACKUP", j.id % 50, j.id % 7 == 0 ? "FULL" : "DIFFERENTIAL_INCREMENTAL",
      start, 1000 + j.id % 900, j.kb, NbTime(start), NbTime(start + 1800));
}

class NetBackupStand : public Stand {
 public:
  explicit NetBackupStand(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t p = kNbFirstJob + 10 * i;
      backups_.push_back({p, 0, 1048576 + i, false});
      if (i % 10 == 0) backups_.push_back({p + 1, p, 4096, false});
      if (i % 100 == 5) backups_.push_back({p + 2, p + 3, 2048, false});
    }
    for (int64_t i = 0; i < n / 50; ++i) restores_.push_back({kNbFirstRestore + i, 0, 512 + i, true});
    const char* type = "application/vnd.netbackup+json;version=1.0";
    auto& s = this->s();
    s.Post("/login", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 201;
      Reply(req, res, R"({"token":"nb-token-3a1f9c0e7b2d4c68a5e1","tokenType":"BEARER","validity":86400})", type);
    });
    s.Get("/config/retentionlevels", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Reply(req, res, R"({"data":[{"type":"retentionLevel","id":"0","attributes":{"retentionPeriodInSeconds":604800}},)"
                      R"({"type":"retentionLevel","id":"1","attributes":{"retentionPeriodInSeconds":1209600}}]})",
                      type);
    });
    s.Get("/servicecatalog/slos", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      std::string out = R"({"data":[)";
      for (int64_t k = 0; k < kNbPlans; ++k)
        out += fmt::format(
            R"({}{{"type":"slov3","id":"slo-{}","attributes":{{"name":"plan-{}","workloadType":"VMWARE","policyDefinition":{{"policy":{{"policyName":"plan-{}","policyType":"VMWARE"}}}}}}}})",
            k ? "," : "", k, k, k);
      Reply(req, res, out + R"(],"meta":{"pagination":{}}})", type);
    });
    s.Get("/asset-service/workloads/vmware/assets", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      std::string out = R"({"data":[)";
      for (int k = 0; k < 3; ++k)
        out += fmt::format(
            R"({}{{"type":"asset","id":"a-{}","attributes":{{"assetType":"vm","commonAssetAttributes":{{"displayName":"vm-{:03}","workloadType":"VMWARE"}}}}}})",
            k ? "," : "", k, k);
      Reply(req, res, out + R"(],"meta":{"pagination":{}}})", type);
    });
    s.Get("/config/policies", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const int64_t offset = std::atoll(req.get_param_value("page[offset]").c_str());
      std::string out = R"({"data":[)";
      for (int64_t k = offset; k < std::min(kNbPolicies, offset + 100); ++k)
        out += fmt::format(R"({}{{"type":"policy","id":"P-daily-{:02}","attributes":{{"policyType":"Standard"}}}})",
                           k > offset ? "," : "", k);
      Reply(req, res, out + fmt::format(R"(],"meta":{{"pagination":{{"count":{},"offset":{},"pages":{}}}}}}})",
                                        kNbPolicies, offset, (kNbPolicies + 99) / 100),
                      type);
    });
    s.Get(R"(/config/policies/([^/]+))", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const std::string name = req.matches[1];
      Reply(req, res, 
          fmt::format(
              R"({{"data":{{"type":"policy","id":"{0}","attributes":{{"policy":{{"policyName":"{0}","policyType":"Standard","clients":[{{"hostName":"fs001.corp.local","OS":"Linux"}},{{"hostName":"fs002.corp.local","OS":"Linux"}}]}}}}}}}})",
              name),
          type);
    });
    s.Get("/admin/jobs", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const auto& list = req.get_param_value("filter").find("RESTORE") != std::string::npos ? restores_ : backups_;
      const std::string after = req.get_param_value("page[after]");
      const size_t from = after.empty() ? 0 : std::strtoull(after.c_str() + 1, nullptr, 10);
      const size_t to = std::min(list.size(), from + 100);
      std::string out = R"({"data":[)";
      for (size_t k = from; k < to; ++k) out += (k > from ? "," : "") + NbListItem(list[k]);
      out += R"(],"meta":{"pagination":{"limit":100)";
      if (to < list.size()) out += fmt::format(R"(,"next":"c{}")", to);
      Reply(req, res, out + "}}}", type);
    });
    s.Get(R"(/admin/jobs/(\d+))", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const int64_t id = std::atoll(std::string(req.matches[1]).c_str());
      const bool restore = id >= kNbFirstRestore;
      const int64_t start = kFirstStart + (id % 100000) * 20;
      Reply(req, res, 
          fmt::format(
              R"({{"id":"{0}","data":{{"type":"job","id":"{0}","attributes":{{"jobId":{0},"parentJobId":0,"jobType":"{1}","policyType":"STANDARD","policyName":"P-daily-{2:02}","scheduleType":"{3}","scheduleName":"daily","clientName":"fs{2:03}.corp.local","controlHost":"media01","status":{4},"state":"DONE","retentionLevel":1,"try":1,"startTime":"{5}","endTime":"{6}","kilobytesTransferred":1048576,"numberOfFiles":1200,"percentComplete":100,"transportType":"LAN"}}}}}})",
              id, restore ? "RESTORE" : "BACKUP", id % 50, id % 7 == 0 ? "FULL" : "DIFFERENTIAL_INCREMENTAL",
              Failed(id) ? 1 : 0, NbTime(start), NbTime(start + 1800)),
          type);
    });
    s.Get(R"(/admin/jobs/(\d+)/try-logs)", [this, type](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const std::string ts = NbTime(kFirstStart + 600);
      Reply(req, res, 
          fmt::format(
              R"({{"data":[{{"type":"tryLog","id":"1","attributes":{{"tryLogEntries":[{{"message":"Info bpbrm (pid=4711) started","severity":"Info","timestamp":"{0}"}},{{"message":"Error bpbrm (pid=4711) from client fs001: ERR - Cannot open file /data/{1}.db: the file is locked","severity":"Error","timestamp":"{0}"}},{{"message":"Warning bptm (pid=4712) media write slow","severity":"Warning","timestamp":"{0}"}}]}}}}]}})",
              ts, std::string(req.matches[1])),
          type);
    });
    Start();
  }
  testsupport::PassConnection Connection() const override {
    return {.tool = "NetBackup", .version = "104",
            .settings = {{"api_url", url()}, {"username", "backupadmin"}, {"password", "s3cr3t"}},
            .lastCollectDate = "2024-05-01T00:00:00Z", .name = "nb-bench"};
  }
  size_t Concurrency() const override { return 10; }
  std::vector<std::string> Listings() const override { return {"/admin/jobs", "/config/policies"}; }

 private:
  static bool Failed(int64_t id) { return id < kNbFirstRestore && ((id - kNbFirstJob) / 10) % 20 == 3; }
  std::vector<NbJob> backups_, restores_;
};

// Druva's reply shapes: the token service, the seven report families (all jobs in the VMware reports, the other
// families empty) and the Azure VM services (empty). Report pages hold 100 items and page by "pageToken".
constexpr int64_t kDruvaSets = 50;

std::string DruvaTime(int64_t unix) {
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string DruvaJob(int64_t i) {
  const int64_t start = kFirstStart + i * 20;
  const bool failed = i % 20 == 3;
  return fmt::format(
      R"({{"jobID":{0},"vmName":"vm-{1:04}","hostName":"esx{2:02}.corp.local","backupPolicyID":{3},"backupPolicyName":"pol-{3}","backupsetID":{3},"backupsetName":"bs-{3}","proxyName":"proxy-01","jobType":"Backup","executionDetails":{{"startTime":"{4}","endTime":"{5}","status":"{6}","errorCode":"{7}","errorMessage":"{8}","durationInSeconds":1800}},"dataTransfer":{{"dataTransferCloudInBytes":{9},"dataTransferCacheInBytes":0,"sourceDataInBytes":{10}}}}})",
      100000 + i, i % 5000, i % 40, i % kDruvaSets + 1, DruvaTime(start), DruvaTime(start + 1800),
      failed ? "Backup Failed" : "Successful", failed ? "VMWARE_SNAPSHOT_FAILED" : "",
      failed ? "Snapshot creation failed on the host: the virtual machine is busy." : "", 1073741824 + i * 4096,
      2147483648 + i * 4096);
}

std::string DruvaRestore(int64_t i) {
  const int64_t start = kFirstStart + i * 600;
  return fmt::format(
      R"({{"jobID":{0},"vmName":"vm-{1:04}","jobType":"Restore","executionDetails":{{"startTime":"{2}","endTime":"{3}","status":"Successful","durationInSeconds":900}},"restoredDataInBytes":{4}}})",
      900000 + i, i % 5000, DruvaTime(start), DruvaTime(start + 900), 10485760 + i);
}

class DruvaStand : public Stand {
 public:
  explicit DruvaStand(int64_t n) : n_(n) {
    auto& s = this->s();
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Reply(req, res, R"({"access_token":"druva-token-3a1f9c0e7b2d4c68a5e1","token_type":"bearer","expires_in":3600})",
                      "application/json");
    });
    s.Get(R"(/phoenix/([a-z]+)/v1/orgs/7/reports/(jobs/backups|jobs/restores|backupsets|policies))",
          [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            const std::string family = req.matches[1], report = req.matches[2];
            const std::string token = req.get_param_value("pageToken");
            const int64_t from = token.empty() ? 0 : std::atoll(token.c_str() + 1);
            const bool data = family == "vmware";
            int64_t total = 0;
            std::string key = report.starts_with("jobs/") ? "jobs" : report;
            if (data) total = report == "jobs/backups" ? n_ : report == "jobs/restores" ? n_ / 50 : kDruvaSets;
            const int64_t to = std::min(total, from + 100);
            std::string out = "{\"" + key + "\":[";
            for (int64_t i = from; i < to; ++i) {
              if (i > from) out += ",";
              if (report == "jobs/backups") out += DruvaJob(i);
              else if (report == "jobs/restores") out += DruvaRestore(i);
              else if (report == "backupsets")
                out += fmt::format(
                    R"({{"backupsetID":{0},"name":"vm-{0:04}","backupPolicyName":"pol-{0}","backupPolicyID":{0},"vmName":"vm-{0:04}"}})",
                    i + 1);
              else
                out += fmt::format(
                    R"({{"policyId":{0},"policyName":"pol-{0}","policyType":"VMware","Retention":{{"allSnapshots":"30 Days","weekly":"4 Weeks","monthly":"12 Months","yearly":"1 Years"}}}})",
                    i + 1);
            }
            out += fmt::format(R"(],"nextPageToken":"{}"}})", to < total ? fmt::format("p{}", to) : "");
            Reply(req, res, out, "application/json");
          });
    auto empty = [this](const char* key) {
      return [this, key](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        Reply(req, res, fmt::format(R"({{"{}":[],"nextPageToken":""}})", key), "application/json");
      };
    };
    s.Get("/unity/haydn/v1/jobs", empty("jobs"));
    s.Get("/unity/trident/v1/backupsets", empty("backupsetList"));
    s.Get("/unity/trident/v2/policies/azurePolicy", empty("policyList"));
    Start();
  }
  testsupport::PassConnection Connection() const override {
    return {.tool = "Druva", .version = "1",
            .settings = {{"api_url", url()}, {"client_id", "druva-client"}, {"secret_key", "druva-secret"},
                         {"organization_id", "7"}},
            .lastCollectDate = "2024-05-01T00:00:00Z", .name = "druva-bench"};
  }
  size_t Concurrency() const override { return 1; }  // one listing after another

 private:
  int64_t n_;
};

std::unique_ptr<Stand> MakeStand(const std::string& importer, int64_t n) {
  if (importer == "commvault") return std::make_unique<CommvaultStand>(n);
  if (importer == "netbackup") return std::make_unique<NetBackupStand>(n);
  if (importer == "druva") return std::make_unique<DruvaStand>(n);
  return nullptr;
}

// The plain client: each worker thread one easy handle (keep-alive). Free-running (no listings given), the
// workers take the next request from a shared index. Page-ordered, the requests are cut at each listing request:
// this thread sends the listing on a handle of its own, as the importer's run does, and the workers then share the
// requests up to the next listing, which waits until they are all answered.
int Replay(const std::string& file, const std::string& base, const std::string& caFile, size_t workerCount,
           const std::vector<std::string>& listings) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Recorded> reqs;
  std::string method, target;
  size_t lens[4];
  auto field = [&](size_t len) {
    std::string v(len, '\0');
    in.read(v.data(), static_cast<std::streamsize>(len));
    return v;
  };
  while (in >> method >> target >> lens[0] >> lens[1] >> lens[2] >> lens[3]) {
    in.get();
    Recorded r{method, target, "", "", "", "", {}};
    r.contentType = field(lens[0]);
    r.authorization = field(lens[1]);
    r.acceptEncoding = field(lens[2]);
    r.body = field(lens[3]);
    reqs.push_back(std::move(r));
  }
  std::signal(SIGPIPE, SIG_IGN);  // a connection the server closed is an error of that request, not the end
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Header lists and phases made before the clock matters.
  std::vector<curl_slist*> headers;
  std::vector<size_t> cuts;  // indexes of listing requests
  for (size_t i = 0; i < reqs.size(); ++i) {
    const auto& r = reqs[i];
    curl_slist* h = curl_slist_append(nullptr, "Accept: application/json");
    if (!r.contentType.empty()) h = curl_slist_append(h, ("Content-Type: " + r.contentType).c_str());
    if (!r.authorization.empty()) h = curl_slist_append(h, ("Authorization: " + r.authorization).c_str());
    headers.push_back(h);
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (std::find(listings.begin(), listings.end(), path) != listings.end()) cuts.push_back(i);
  }
  std::atomic<int> failed{0};
  auto sink = +[](char*, size_t size, size_t n, void* total) {
    *static_cast<size_t*>(total) += size * n;
    return size * n;
  };
  auto perform = [&](CURL* c, size_t i, size_t& total) {
    const auto& r = reqs[i];
    std::string url = base + r.target;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers[i]);
    // The agent's own offer, decoded as the agent decodes it; none asked for, none offered.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, r.acceptEncoding.empty() ? nullptr : r.acceptEncoding.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
    if (r.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    if (curl_easy_perform(c) != CURLE_OK ||
        (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status / 100 != 2))
      ++failed;
  };

  // The current phase: requests [next, end) for the workers; pending counts those not yet answered.
  std::mutex mu;
  std::condition_variable work, idle;
  size_t next = 0, end = 0, pending = 0;
  bool done = false;
  std::atomic<size_t> free{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      CURL* c = curl_easy_init();
      size_t total = 0;
      if (listings.empty()) {
        for (size_t i = free++; i < reqs.size(); i = free++) perform(c, i, total);
        curl_easy_cleanup(c);
        return;
      }
      std::unique_lock lk(mu);
      for (;;) {
        work.wait(lk, [&] { return done || next < end; });
        if (next >= end) break;
        const size_t i = next++;
        lk.unlock();
        perform(c, i, total);
        lk.lock();
        if (--pending == 0) idle.notify_one();
      }
      curl_easy_cleanup(c);
    });
  }
  if (!listings.empty()) {
    CURL* own = curl_easy_init();
    size_t total = 0;
    auto phase = [&](size_t from, size_t to) {
      if (from >= to) return;
      std::unique_lock lk(mu);
      next = from;
      end = to;
      pending = to - from;
      work.notify_all();
      idle.wait(lk, [&] { return pending == 0; });
    };
    size_t from = 0;
    for (size_t cut : cuts) {
      phase(from, cut);
      perform(own, cut, total);
      from = cut + 1;
    }
    phase(from, reqs.size());
    curl_easy_cleanup(own);
    {
      std::lock_guard lk(mu);
      done = true;
    }
    work.notify_all();
  }
  for (auto& t : workers) t.join();
  for (auto* h : headers) curl_slist_free_all(h);
  if (failed) std::fprintf(stderr, "%d requests failed\n", failed.load());
  return failed ? 1 : 0;
}

// A child's peak resident set, read from /proc while it runs. The rusage figure of a child is no use here: the
// kernel carries the parent's high-water mark over into a forked child, and this process holds the stand-ins'
// data and every recorded request.
class PeakRss {
 public:
  // marker: a word of the program's own command line, so the forked copy of this process before its exec is
  // not counted.
  void Watch(pid_t pid, std::string marker) {
    thread_ = std::thread([this, pid, marker] {
      const std::string path = fmt::format("/proc/{}/status", pid);
      const std::string cmdline = fmt::format("/proc/{}/cmdline", pid);
      while (!stop_) {
        auto args = ReadProc(cmdline);
        if (!args) break;
        if (args->find(marker) == std::string::npos) {
          if (kib_ > 0) break;  // a zombie shows no command line
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        auto status = ReadProc(path);
        if (!status) break;
        const size_t at = status->find("VmHWM:");
        if (at == std::string::npos) {
          if (kib_ > 0) break;  // exited: a zombie has no memory left to show
        } else {
          kib_ = std::max(kib_.load(), std::atol(status->c_str() + at + 6));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return kib_;
  }
  ~PeakRss() { Stop(); }

 private:
  // A file of /proc read whole with plain reads: the process may go at any moment, and a read of its files then
  // fails (a stream would throw from inside its buffer).
  static std::optional<std::string> ReadProc(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        if (n < 0) return std::nullopt;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> kib_{0};
};

struct Figures {
  double wall = 0, cpu = 0;
  long rssKiB = 0;
};

void Print(const std::string& importer, int64_t n, const char* who, const Figures& f) {
  std::printf("%-9s N=%lld %-12s wall %7.2f s  cpu %8.2f s (%6.1f us/job)  peak RSS %7.1f MiB (%5.2f KiB/job)\n",
              importer.c_str(), static_cast<long long>(n), who, f.wall, f.cpu, f.cpu * 1e6 / static_cast<double>(n),
              static_cast<double>(f.rssKiB) / 1024, static_cast<double>(f.rssKiB) / static_cast<double>(n));
  std::fflush(stdout);
}

// A profiler attached to one child alone, e.g. PASS_BENCH_PROFILE="perf record -g -o agent.data -p".
void Attach(const char* variable, pid_t pid) {
  if (const char* cmd = std::getenv(variable)) (void)std::system(fmt::format("{} {} &", cmd, pid).c_str());
}

struct Round {
  Figures agent, plain, paged;
  bool hasPaged = false;
};

// One round: a fresh stand-in, the agent's pass, the plain client(s). Returns false when either side failed.
bool RunRound(const std::string& importer, int64_t n, bool pauses, Round& out) {
  auto stand = MakeStand(importer, n);
  testsupport::PassRunner pass(stand->Connection());
  PeakRss agentRss;
  std::chrono::steady_clock::time_point started;
  auto r = pass.Run(7200, pauses ? std::vector<std::string>{} : std::vector<std::string>{"QUENMAR_TEST_NO_SLEEP=1"},
                    [&agentRss, &started](pid_t pid) {
                      started = std::chrono::steady_clock::now();
                      agentRss.Watch(pid, "--mode=increment");
                      Attach("PASS_BENCH_PROFILE", pid);
                    });
  // The process's own wall: the stand-in's reading of the upload afterwards is not the agent's time.
  Figures agent{r.process.wallSeconds, r.process.cpuSeconds, agentRss.Stop()};
  if (r.process.exitCode != 0 || r.uploads.size() != 1) {
    std::fprintf(stderr, "%s agent pass failed (exit %d, %zu uploads):\n%s\n%s\n", importer.c_str(),
                 r.process.exitCode, r.uploads.size(), r.process.out.c_str(), r.process.err.c_str());
    return false;
  }
  auto reqs = stand->Requests();
  std::printf("%-9s N=%lld requests %zu, concurrency %zu\n", importer.c_str(), static_cast<long long>(n),
              reqs.size(), stand->Concurrency());
  Print(importer, n, "agent", agent);
  if (!reqs.empty()) {
    // What of the agent's wall is not spent among the product's requests: start-up and logins before, the
    // export and its upload after.
    auto since = [&](std::chrono::steady_clock::time_point t) {
      return std::chrono::duration<double>(t - started).count();
    };
    std::printf("%-9s N=%lld agent        product requests from %.2f s to %.2f s of its %.2f s\n", importer.c_str(),
                static_cast<long long>(n), since(reqs.front().at), since(reqs.back().at), agent.wall);
  }

  testsupport::TempDir dir;
  const std::string file = dir.file("requests");
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& q : reqs)
      out << q.method << ' ' << q.target << ' ' << q.contentType.size() << ' ' << q.authorization.size() << ' '
          << q.acceptEncoding.size() << ' ' << q.body.size() << '\n'
          << q.contentType << q.authorization << q.acceptEncoding << q.body;
  }
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  self[len] = 0;
  // Free-running, then (where the importer walks listings page by page) in the importer's own order.
  auto replay = [&](const char* who, bool paged, Figures& f) {
    std::vector<std::string> args = {"--replay=" + file, "--base=" + stand->url(),
                                     "--ca=" + testsupport::TestCA::Shared().caFile(),
                                     "--workers=" + std::to_string(stand->Concurrency())};
    if (paged)
      for (const auto& l : stand->Listings()) args.push_back("--listing=" + l);
    PeakRss rss;
    auto p = testsupport::RunProcess(self, args, "", "", {}, 7200, [&rss](pid_t pid) {
      rss.Watch(pid, "--replay=");
      Attach("PASS_BENCH_PLAIN_PROFILE", pid);
    });
    f = {p.wallSeconds, p.cpuSeconds, rss.Stop()};
    if (p.exitCode != 0) {
      std::fprintf(stderr, "%s %s failed (exit %d%s): %s\n", importer.c_str(), who, p.exitCode,
                   p.timedOut ? ", timed out" : "", p.err.c_str());
      return false;
    }
    Print(importer, n, who, f);
    std::printf("%-9s N=%lld %-12s wall ratio %.2f, cpu ratio %.2f\n", importer.c_str(), static_cast<long long>(n),
                who, agent.wall / f.wall, agent.cpu / f.cpu);
    std::fflush(stdout);
    return true;
  };
  out.agent = agent;
  out.hasPaged = !stand->Listings().empty();
  if (!replay("plain client", false, out.plain)) return false;
  return !out.hasPaged || replay("plain paged", true, out.paged);
}

// Runs the rounds of one size; the ratio is that of the best (least CPU) agent round over the best plain one,
// since other load on the machine only ever slows a round down.
bool RunSize(const std::string& importer, int64_t n, bool pauses, int rounds, double& ratio) {
  Round best;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    if (!RunRound(importer, n, pauses, r)) return false;
    auto keep = [](Figures& b, const Figures& f) {
      if (b.cpu == 0 || f.cpu < b.cpu) b = f;
    };
    keep(best.agent, r.agent);
    keep(best.plain, r.plain);
    if (r.hasPaged) keep(best.paged, r.paged);
    best.hasPaged = r.hasPaged;
  }
  // The importer may not ask for a page before the last page's requests were answered, so its transport is
  // the page-ordered client's where it walks listings; the free-running figure stays above for comparison.
  const Figures& transport = best.hasPaged ? best.paged : best.plain;
  if (rounds > 1) {
    std::printf("%-9s N=%lld best of %d rounds: agent cpu %.2f s, %s cpu %.2f s\n", importer.c_str(),
                static_cast<long long>(n), rounds, best.agent.cpu, best.hasPaged ? "plain paged" : "plain client",
                transport.cpu);
  }
  std::printf("%-9s N=%lld transport wall ratio %.2f, cpu ratio %.2f\n", importer.c_str(), static_cast<long long>(n),
              best.agent.wall / transport.wall, best.agent.cpu / transport.cpu);
  std::fflush(stdout);
  ratio = best.agent.cpu / transport.cpu;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string replay, base, ca, importer = "all";
  bool pauses = false;
  int rounds = 1;
  size_t workers = 1;
  std::vector<int64_t> sizes;
  std::vector<std::string> listings;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--replay=")) replay = a.substr(9);
    else if (a.starts_with("--base=")) base = a.substr(7);
    else if (a.starts_with("--ca=")) ca = a.substr(5);
    else if (a.starts_with("--workers=")) workers = std::max(1, std::atoi(a.c_str() + 10));
    else if (a.starts_with("--listing=")) listings.push_back(a.substr(10));
    else if (a.starts_with("--importer=")) importer = a.substr(11);
    else if (a == "--with-pauses") pauses = true;
    else if (a.starts_with("--rounds=")) rounds = std::max(1, std::atoi(a.c_str() + 9));
    else sizes.push_back(std::atoll(a.c_str()));
  }
  if (!replay.empty()) return Replay(replay, base, ca, workers, listings);
  std::vector<std::string> importers = {"commvault", "netbackup", "druva"};
  if (importer != "all") {
    if (std::find(importers.begin(), importers.end(), importer) == importers.end()) {
      std::fprintf(stderr, "unknown importer \"%s\" (commvault, netbackup, druva or all)\n", importer.c_str());
      return 2;
    }
    importers = {importer};
  }
  if (sizes.empty()) sizes = {10000, 100000};
  if (!pauses) std::printf("agent pauses skipped (--with-pauses keeps them: NetBackup waits 200 ms after each GET)\n");
  double worst = 0;
  std::vector<std::pair<std::string, double>> ratios;
  for (const auto& imp : importers) {
    double ratio = 0;
    for (int64_t n : sizes)
      if (n <= 0 || !RunSize(imp, n, pauses, rounds, ratio)) return 1;
    ratios.push_back({imp, ratio});
    worst = std::max(worst, ratio);
  }
  for (const auto& [imp, ratio] : ratios) std::printf("%s agent/transport ratio: %.2f\n", imp.c_str(), ratio);
  std::printf("agent/transport ratio: %.2f\n", worst);
  return 0;
}
