#pragma once
// The NetWorker REST interface (version 3, global scope), stood in by the product stand-in: empty lists unless
// a test mounts replies, helpers that place each resource where the importer asks for it, and builders of the
// reply records.
//
//   testsupport::TrustTestCA trust;
//   testsupport::dellnetworker::Product nw;
//   nw.Jobs({Job{.id = 1, .type = "save job"}});     // any window
//   nw.Group(1, {Job{...}});
//   nw.Start();   settings = nw.Settings();            // host 127.0.0.1 and the stand-in's port
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "support/http/product_server.h"

namespace testsupport::dellnetworker {

inline constexpr const char* Root = "/nwrestapi/v3/global/";
inline constexpr const char* User = "administrator";
inline constexpr const char* Password = "s3cr:t pw";

// A job as the product lists it; unset optional fields are left out of the reply.
struct Job {
  int64_t id = 0;
  int64_t parent = 0;
  int64_t root = 0;
  std::string type = "save job";
  std::string start = "2024-05-01T13:10:00Z";
  std::string end = "2024-05-01T13:20:00Z";
  int64_t exitCode = 0;
  std::optional<std::string> completionStatus{};
  std::optional<std::string> name{};
  std::optional<std::string> workflow{};
  std::optional<std::string> action{};
  std::optional<std::string> host{};       // clientHostname
  std::optional<std::string> runOnHost{};
  std::optional<std::string> level{};
  std::optional<std::string> message{};
};

inline nlohmann::json ToJson(const Job& j) {
  nlohmann::json o = {{"id", j.id},     {"parentJobId", j.parent}, {"rootParentJobId", j.root}, {"type", j.type},
                      {"startTime", j.start}, {"endTime", j.end},  {"exitCode", j.exitCode}};
  auto put = [&](const char* k, const std::optional<std::string>& v) {
    if (v) o[k] = *v;
  };
  put("completionStatus", j.completionStatus);
  put("name", j.name);
  put("workflowName", j.workflow);
  put("policyActionName", j.action);
  put("clientHostname", j.host);
  put("runOnHost", j.runOnHost);
  put("level", j.level);
  put("message", j.message);
  return o;
}

inline std::string JobsBody(const std::vector<Job>& jobs) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& j : jobs) list.push_back(ToJson(j));
  return nlohmann::json{{"count", jobs.size()}, {"jobs", list}}.dump();
}

struct Session {
  int64_t jobId = 0;
  std::string mode = "Saving";
  std::string saveSetId{};
  std::string host{};
  std::optional<std::pair<int64_t, std::string>> size{};  // value, unit
};

inline std::string SessionsBody(const std::vector<Session>& sessions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : sessions) {
    nlohmann::json o = {{"jobId", s.jobId}, {"mode", s.mode}, {"saveSetId", s.saveSetId}, {"clientHostname", s.host}};
    if (s.size) o["size"] = {{"value", s.size->first}, {"unit", s.size->second}};
    list.push_back(o);
  }
  return nlohmann::json{{"count", sessions.size()}, {"sessions", list}}.dump();
}

// The raw query of "q" values as the client writes them.
inline std::string Q(const std::vector<std::string>& values) { return http::EncodeQuery({{"q", values}}); }

inline std::string Window(const std::string& start, const std::string& end) {
  return "endTime:['" + start + "' TO '" + end + "']";
}

class Product {
 public:
  Product() {
    Route("protectionpolicies", {.body = R"({"protectionPolicies":[]})"});
    Route("jobs", {.body = R"({"count":0,"jobs":[]})"});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  int port() const { return server_.port(); }
  std::map<std::string, std::string> Settings() const {
    return {{"host", "127.0.0.1"}, {"port", std::to_string(port())}, {"username", User}, {"password", Password}};
  }

  // path relative to the global scope ("jobs", "backups/b1/instances"), as sent (still percent-encoded).
  void Route(const std::string& path, Fixture f, const std::string& rawQuery = "") {
    server_.Route("GET", Root + path, std::move(f), rawQuery);
  }
  size_t Count(const std::string& path) const { return server_.Count("GET", Root + path); }

  // The backup and clone job list of any window (or of the one given).
  void Jobs(const std::vector<Job>& jobs, const std::string& start = "", const std::string& end = "") {
    Route("jobs", {.body = JobsBody(jobs)}, start.empty() ? "" : Q({Window(start, end)}));
  }
  void Restores(const std::string& start, const std::string& end, const std::vector<Job>& jobs) {
    Route("jobs", {.body = JobsBody(jobs)}, Q({Window(start, end) + R"( and type:"recover job")"}));
  }
  // The restore list of a window not known in advance (a whole pass ends its window at the run's clock).
  void AnyWindowRestores(const std::vector<Job>& jobs) {
    server_.RouteParam("GET", std::string(Root) + "jobs", "q", R"( and type:"recover job")", {.body = JobsBody(jobs)});
  }
  void Group(int64_t rootId, const std::vector<Job>& jobs) {
    Route("jobgroups/" + std::to_string(rootId), {.body = JobsBody(jobs)});
  }
  void SavingSessions(int64_t rootId, const std::vector<Session>& s) {
    Route("sessions", {.body = SessionsBody(s)}, Q({"rootJobId:" + std::to_string(rootId), "mode:Saving"}));
  }
  void RecoveringSessions(int64_t jobId, const std::vector<Session>& s) {
    Route("sessions", {.body = SessionsBody(s)}, Q({"jobId:" + std::to_string(jobId), "mode:Recovering"}));
  }
  void JobSessions(int64_t jobId, const std::vector<Session>& s) {
    Route("sessions", {.body = SessionsBody(s)}, Q({"jobId:" + std::to_string(jobId)}));
  }
  // backups: {id, size value, unit}.
  void Backups(const std::string& idsFilter, const std::vector<std::tuple<std::string, int64_t, std::string>>& backups) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, v, unit] : backups) list.push_back({{"id", id}, {"size", {{"value", v}, {"unit", unit}}}});
    Route("backups", {.body = nlohmann::json{{"backups", list}}.dump()}, Q({"id:" + idsFilter}));
  }
  // instances: {clone, retention time}; the id as the server decodes the path.
  void Instances(const std::string& pathId, const std::vector<std::pair<bool, std::string>>& instances) {
    nlohmann::json list = nlohmann::json::array();
    int n = 0;
    for (const auto& [clone, retention] : instances)
      list.push_back({{"clone", clone}, {"id", "i" + std::to_string(++n)}, {"retentionTime", retention}});
    Route("backups/" + pathId + "/instances", {.body = nlohmann::json{{"backupInstances", list}}.dump()});
  }
  void Policies(const std::string& body) { Route("protectionpolicies", {.body = body}); }
  void ProtectionGroup(const std::string& pathName, const std::string& body) {
    Route("protectiongroups/" + pathName, {.body = body});
  }
  void Clients(const std::string& group, const std::vector<std::string>& hosts) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& h : hosts) list.push_back({{"hostname", h}});
    Route("clients", {.body = nlohmann::json{{"clients", list}}.dump()}, Q({"protectionGroups:" + group}));
  }

 private:
  ProductServer server_;
};

}  // namespace testsupport::dellnetworker
