#pragma once
// The Avamar REST interface stood in by the product stand-in, below an "api_url" that carries a path of its own:
// the token route, groups, members, datasets, the three activity reports (chosen by the report type in the
// POST body, then by page) and the activity logs.
//
//   testsupport::avamar::Product av;
//   av.Report("All Backups", 0, {BackupRow({...})});
//   av.Start();   settings["api_url"] = av.url();
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "support/http/product_server.h"

namespace testsupport::avamar {

inline constexpr const char* Root = "/avamar/api";

// A row of the "All Backups" report with its cells in place (34 cells).
struct Backup {
  int64_t status = 30000, error = 0;
  std::string start = "2024-05-01T01:00:00.000Z", end = "2024-05-01T01:30:00.000Z";
  std::string client = "host-1", domain = "/clients", group = "Gold";
  int64_t plugin = 1001;
  std::string expires = "2024-06-30 23:00:00+02";
  double size = 1536.7;
  std::string session = "9001", statusSummary = "Activity completed", errorSummary = "no errors";
};
inline nlohmann::json BackupRow(const Backup& b) {
  nlohmann::json row = nlohmann::json::array();
  for (int i = 0; i < 34; ++i) row.push_back(nullptr);
  row[0] = static_cast<double>(b.status);
  row[1] = b.error;
  row[4] = b.start;
  row[5] = b.end;
  row[8] = b.client;
  row[9] = b.domain;
  row[12] = b.group;
  row[13] = b.plugin;
  row[18] = b.expires;
  row[25] = b.size;
  row[31] = b.session;
  row[32] = b.statusSummary;
  row[33] = b.errorSummary;
  return row;
}

struct Replication {
  std::string client = "host-1";
  int64_t plugin = 1001;
  std::string wid = "1234", start = "2024-05-01T02:00:00.000Z", end = "2024-05-01T02:10:00.000Z";
  int64_t size = 2048;
  std::string statusSummary = "done", errorSummary = "none";
  int64_t status = 30000, error = 0;
  std::string session = "7001", group = "g-rep";
};
inline nlohmann::json ReplicationRow(const Replication& r) {
  nlohmann::json row = nlohmann::json::array();
  for (int i = 0; i < 36; ++i) row.push_back(nullptr);
  row[1] = r.client;
  row[3] = r.plugin;
  row[5] = r.wid;
  row[11] = r.start;
  row[12] = r.end;
  row[14] = r.size;
  row[15] = r.statusSummary;
  row[16] = r.errorSummary;
  row[23] = r.status;
  row[24] = r.error;
  row[28] = r.session;
  row[35] = r.group;
  return row;
}

inline nlohmann::json RestoreRow(const std::string& session, int64_t status, int64_t size) {
  nlohmann::json row = nlohmann::json::array();
  for (int i = 0; i < 32; ++i) row.push_back(nullptr);
  row[0] = status;
  row[4] = "2024-05-01T03:00:00.000Z";
  row[5] = "2024-05-01T03:05:00.000Z";
  row[25] = size;
  row[31] = session;
  return row;
}

class Product {
 public:
  Product() {
    server_.Route("POST", std::string(Root) + "/oauth/token",
                  {.body = R"({"access_token":"av-token","token_type":"bearer","expires_in":3600})"});
    for (const char* type : {"All Backups", "Replication Source", "Restore"}) Report(type, 0, {});
    server_.Route("GET", std::string(Root) + "/v1/groups", {.body = R"({"content":[],"last":true})"});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  std::string url() const { return server_.url() + Root; }
  std::string Path(const std::string& p) const { return std::string(Root) + p; }

  // One page of a report, picked by its type in the body and the page in the query.
  void Report(const std::string& type, int page, const std::vector<nlohmann::json>& rows) {
    const std::string path = type == "Replication Source" ? "/v1/activities/reports/generate-replication-activity-report"
                                                          : "/v1/activities/reports/generate-activity-report";
    nlohmann::json body = {{"content", rows}};
    server_.RouteBody("POST", Path(path), "\"type\":\"" + type + "\"", {.body = body.dump()},
                      "page=" + std::to_string(page) + "&recursive=yes&size=20");
  }
  void Groups(int page, const std::string& body) {
    server_.Route("GET", Path("/v1/groups"), {.body = body},
                  "filter=type%3D%3DREGULAR%2Ctype%3D%3DREPLICATE&page=" + std::to_string(page) + "&recursive=yes&size=20");
  }
  void Members(const std::string& group, int page, const std::string& body) {
    server_.Route("GET", Path("/v1/groups/" + group + "/members"), {.body = body},
                  "page=" + std::to_string(page) + "&recursive=yes&size=20");
  }
  void Get(const std::string& path, testsupport::Fixture f) { server_.Route("GET", Path(path), std::move(f)); }

 private:
  ProductServer server_;
};

}  // namespace testsupport::avamar
