// Import pass throughput: one real `--mode=increment` pass of the agent (its test build, which trusts the test
// CA) against a loopback Commvault stand-in serving N finished jobs and the central-server stand-in, then a plain
// keep-alive libcurl client replaying exactly the requests the agent made, with the same concurrency, as a child
// process of its own. CPU is user + system of each child (the stand-ins run in this process and are not counted).
// Usage: bench_pass_bench [N ...]   (default 10000 100000). The last line is the CPU ratio at the largest N.
#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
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

constexpr size_t kWorkers = 15;  // the Commvault importer's pool
constexpr int64_t kFirstStart = 1714550400;  // 2024-05-01T08:00:00Z

struct Recorded {
  std::string method, target, body;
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

class Stand {
 public:
  explicit Stand(int64_t n) : n_(n), srv_(testsupport::LoopbackServer::Https()) {
    auto& s = srv_.raw();
    // A product keeps its connections open: the test servers' few requests per connection would measure TLS
    // handshakes instead of the clients.
    s.set_keep_alive_max_count(1000000);
    s.set_keep_alive_timeout(30);
    // Headers and body leave in separate writes: without this each reply waits out the client's delayed ACK.
    s.set_tcp_nodelay(true);
    const std::string root = "/commandcenter/api/";
    s.Post(root + "login", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(R"({"userName": "backupadmin", "token": "QSDK 3a1f9c0e7b2d4c68a5e1", "loginAttempts": 0})",
                      "application/json");
    });
    s.Get(root + "SchedulePolicy", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(R"({"taskDetail": []})", "application/json");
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
      res.set_content(out, "application/json");
    });
    s.Post(root + "JobDetails", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      int64_t id = body.is_object() && body.contains("jobId") && body["jobId"].is_number_integer() ? body["jobId"].get<int64_t>() : 0;
      res.set_content(JobDetails(id), "application/json");
    });
    s.Get(root + "Events", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(Events(std::atoll(req.get_param_value("jobId").c_str())), "application/json");
    });
    srv_.Start();
  }

  std::string url() const { return srv_.url(); }
  std::vector<Recorded> Requests() {
    std::lock_guard lock(mu_);
    return recorded_;
  }

 private:
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    recorded_.push_back({req.method, req.target, req.body});
  }
  int64_t n_;
  std::mutex mu_;
  std::vector<Recorded> recorded_;
  testsupport::LoopbackServer srv_;
};

// The plain client: each worker thread one easy handle (keep-alive), taking the next request from a shared index.
int Replay(const std::string& file, const std::string& base, const std::string& caFile) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Recorded> reqs;
  std::string method, target;
  size_t len = 0;
  while (in >> method >> target >> len) {
    in.get();
    std::string body(len, '\0');
    in.read(body.data(), static_cast<std::streamsize>(len));
    reqs.push_back({method, target, std::move(body)});
  }
  std::signal(SIGPIPE, SIG_IGN);  // a connection the server closed is an error of that request, not the end
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  auto sink = +[](char*, size_t size, size_t n, void* total) {
    *static_cast<size_t*>(total) += size * n;
    return size * n;
  };
  std::vector<std::thread> workers;
  for (size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      CURL* c = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
      headers = curl_slist_append(headers, "Accept: application/json");
      size_t total = 0;
      for (size_t i = next++; i < reqs.size(); i = next++) {
        const auto& r = reqs[i];
        std::string url = base + r.target;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");  // the same replies as the agent's, gzip-coded
        if (r.method == "POST") {
          curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
          curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
        } else {
          curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        long status = 0;
        if (curl_easy_perform(c) != CURLE_OK ||
            (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status != 200))
          ++failed;
      }
      curl_slist_free_all(headers);
      curl_easy_cleanup(c);
    });
  }
  for (auto& t : workers) t.join();
  if (failed) std::fprintf(stderr, "%d requests failed\n", failed.load());
  return failed ? 1 : 0;
}

struct Figures {
  double wall = 0, cpu = 0;
  long rssKiB = 0;
};

void Print(const char* who, int64_t n, const Figures& f) {
  std::printf("N=%lld %-12s wall %7.2f s  cpu %8.2f s (%6.1f us/job)  peak RSS %7.1f MiB (%5.2f KiB/job)\n",
              static_cast<long long>(n), who, f.wall, f.cpu, f.cpu * 1e6 / static_cast<double>(n),
              static_cast<double>(f.rssKiB) / 1024, static_cast<double>(f.rssKiB) / static_cast<double>(n));
  std::fflush(stdout);
}

// Returns false when either side failed.
bool RunSize(int64_t n, double& ratio) {
  Stand stand(n);
  testsupport::PassRunner pass({.tool = "Commvault", .version = "1132",
                                .settings = {{"api_url", stand.url()}, {"username", "backupadmin"}, {"password", "s3cr3t"}},
                                .lastCollectDate = "2024-05-01T00:00:00Z", .name = "cv-bench"});
  auto r = pass.Run(3600);
  // The process's own wall: the stand-in's reading of the upload afterwards is not the agent's time.
  Figures agent{r.process.wallSeconds, r.process.cpuSeconds, r.process.peakRssKiB};
  if (r.process.exitCode != 0 || r.uploads.size() != 1) {
    std::fprintf(stderr, "agent pass failed (exit %d, %zu uploads):\n%s\n%s\n", r.process.exitCode, r.uploads.size(),
                 r.process.out.c_str(), r.process.err.c_str());
    return false;
  }
  auto reqs = stand.Requests();
  std::printf("N=%lld requests %zu, concurrency %zu\n", static_cast<long long>(n), reqs.size(), kWorkers);
  Print("agent", n, agent);

  testsupport::TempDir dir;
  const std::string file = dir.file("requests");
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& q : reqs) out << q.method << ' ' << q.target << ' ' << q.body.size() << '\n' << q.body;
  }
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  self[len] = 0;
  auto p = testsupport::RunProcess(self, {"--replay=" + file, "--base=" + stand.url(),
                                          "--ca=" + testsupport::TestCA::Shared().caFile()},
                                   "", "", {}, 3600);
  Figures plain{p.wallSeconds, p.cpuSeconds, p.peakRssKiB};
  if (p.exitCode != 0) {
    std::fprintf(stderr, "plain client failed (exit %d%s): %s\n", p.exitCode, p.timedOut ? ", timed out" : "",
                 p.err.c_str());
    return false;
  }
  Print("plain client", n, plain);
  std::printf("N=%lld wall ratio %.2f, cpu ratio %.2f\n", static_cast<long long>(n), agent.wall / plain.wall,
              agent.cpu / plain.cpu);
  ratio = agent.cpu / plain.cpu;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string replay, base, ca;
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--replay=")) replay = a.substr(9);
    else if (a.starts_with("--base=")) base = a.substr(7);
    else if (a.starts_with("--ca=")) ca = a.substr(5);
    else sizes.push_back(std::atoll(a.c_str()));
  }
  if (!replay.empty()) return Replay(replay, base, ca);
  if (sizes.empty()) sizes = {10000, 100000};
  double ratio = 0;
  for (int64_t n : sizes)
    if (n <= 0 || !RunSize(n, ratio)) return 1;
  std::printf("agent/transport ratio: %.2f\n", ratio);
  return 0;
}
