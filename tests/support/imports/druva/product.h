#pragma once
// The Druva REST interface stood in by the product stand-in: the token service, the seven families' reports and
// the Azure VM job, progress-log, backupset and policy services. Listings are mounted as pages of items; the
// stand-in fills in each page's "nextPageToken" ("page-2", "page-3", ...) and routes the later pages by it.
//
//   testsupport::TrustTestCA trust;
//   testsupport::druva::Product druva;
//   druva.MountEmpty();                                                   // token and every listing empty
//   druva.Report("vmware", "jobs/backups", {R"([{"jobID":1}])", "[]"});  // two pages
//   druva.Start();
//   settings = druva.Settings();
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "support/http/product_server.h"

namespace testsupport::druva {

inline constexpr const char* Org = "7";
inline constexpr const char* ClientId = "druva-client";
inline constexpr const char* SecretKey = "druva-secret";

inline const std::vector<std::string>& ReportKeys() {
  static const std::vector<std::string> keys = {"fileserver", "hyperv", "nas", "ahv", "oraclesbt", "sqlserver", "vmware"};
  return keys;
}
inline const std::vector<std::string>& Reports() {
  static const std::vector<std::string> r = {"jobs/backups", "jobs/restores", "backupsets", "policies"};
  return r;
}

inline std::string ReportPath(const std::string& key, const std::string& report) {
  return "/phoenix/" + key + "/v1/orgs/" + Org + "/reports/" + report;
}
inline std::string ListKey(const std::string& report) {
  if (report.starts_with("jobs/")) return "jobs";
  return report;
}

inline constexpr const char* AzureJobs = "/unity/haydn/v1/jobs";
inline constexpr const char* AzureBackupsets = "/unity/trident/v1/backupsets";
inline constexpr const char* AzurePolicies = "/unity/trident/v2/policies/azurePolicy";
inline std::string AzureLog(int64_t jobId) { return "/unity/spectra/v1/progressLog/" + std::to_string(jobId); }

// "k=v&..." as the client sends it.
inline std::string Q(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + http::QueryEscape(k) + "=" + http::QueryEscape(v);
  return out;
}
inline std::string WindowQuery(const std::string& from, const std::string& to) {
  return Q({{"fromTime", from}, {"endTime", to}});
}

class Product {
 public:
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  std::vector<RecordedRequest> Requests(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server_.Requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  std::map<std::string, std::string> Settings() const {
    return {{"api_url", url()}, {"client_id", ClientId}, {"secret_key", SecretKey}, {"organization_id", Org}};
  }

  static std::string TokenBody(const std::string& token, int64_t expiresIn = 3600) {
    return nlohmann::json{{"access_token", token}, {"token_type", "bearer"}, {"expires_in", expiresIn}}.dump();
  }
  void Token(const std::string& token = "tok-1", int64_t expiresIn = 3600) {
    server_.Route("POST", "/token", {.body = TokenBody(token, expiresIn)});
  }

  // Pages of one listing; items: a JSON array per page. Page 1 answers baseQuery ("" any query; with match
  // "with", any query holding its pairs), page i the same plus pageToken=page-i.
  void Pages(const std::string& path, const std::string& listKey, const std::vector<std::string>& items,
             const std::string& baseQuery = "", bool with = false) {
    for (size_t i = 0; i < items.size(); ++i) {
      nlohmann::json page = nlohmann::json::object();
      page[listKey] = nlohmann::json::parse(items[i]);
      page["nextPageToken"] = i + 1 < items.size() ? "page-" + std::to_string(i + 2) : "";
      std::string q = baseQuery;
      if (i > 0) q += (q.empty() ? "" : "&") + Q({{"pageToken", "page-" + std::to_string(i + 1)}});
      Fixture f{.body = page.dump()};
      if (i == 0 && !with) server_.Route("GET", path, f, q);
      else server_.RouteWith("GET", path, f, q);
    }
  }
  void Report(const std::string& key, const std::string& report, const std::vector<std::string>& items,
              const std::string& baseQuery = "", bool with = false) {
    Pages(ReportPath(key, report), ListKey(report), items, baseQuery, with);
  }
  // Azure job listings are told apart by their job type.
  void AzureList(const std::string& jobType, const std::vector<std::string>& items) {
    Pages(AzureJobs, "jobs", items, Q({{"jobTypes", jobType}}), true);
  }
  void AzureJob(int64_t jobId, const std::string& jobsArray) {
    server_.Route("GET", AzureJobs, {.body = R"({"jobs":)" + jobsArray + "}"}, Q({{"jobIDs", std::to_string(jobId)}}));
  }
  void AzureSizeLog(int64_t jobId, const std::vector<std::string>& statsPages) {
    Pages(AzureLog(jobId), "stats", statsPages, Q({{"AllStats", "true"}}));
  }

  // A token and an empty answer for every listing of every workload.
  void MountEmpty() {
    Token();
    for (const auto& key : ReportKeys())
      for (const auto& report : Reports()) Report(key, report, {"[]"});
    AzureList("backup", {"[]"});
    AzureList("restore", {"[]"});
    Pages(AzureBackupsets, "backupsetList", {"[]"});
    Pages(AzurePolicies, "policyList", {"[]"});
  }

 private:
  ProductServer server_;
};

// An Azure VM job of backupset 1 (policy 2), created 2024-05-01T01:00:00Z; `ended` 0 for one still running.
inline std::string AzJob(int64_t id, int64_t ended) {
  return nlohmann::json{{"jobID", id},
                        {"createdTS", 1714525200},
                        {"endedTS", ended},
                        {"resourceName", "az-" + std::to_string(id)},
                        {"requestParams", {{"backupsetInfo", {{"id", 1}, {"policyID", 2}}}}},
                        {"stateLabel", ended ? "Successful" : "Running"},
                        {"errorCode", 0}}
      .dump();
}

}  // namespace testsupport::druva
