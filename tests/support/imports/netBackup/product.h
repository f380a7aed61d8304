#pragma once
// The NetBackup REST interface stood in by the product stand-in: reply builders for job lists, job details,
// try-logs, policies and plans, and the queries the importer sends, so routes can be keyed by them.
//
//   testsupport::ProductServer nb;
//   testsupport::netBackup::MountBasics(nb);   // login, retention levels, no policies, no plans
//   nb.Route("GET", "/admin/jobs", {.body = ListPage({JobItem({7, 0, 10})})}, BackupJobsQuery(FilterStart));
//   nb.Route("GET", "/admin/jobs/7", {.body = Detail({.jobId = 7})});
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/client.h"
#include "imports/netBackup/netBackupV104/jobs.h"
#include "support/http/product_server.h"

namespace testsupport::netBackup {

using nlohmann::ordered_json;

inline constexpr const char* WindowStart = "2024-05-01T10:00:00Z";
inline constexpr const char* FilterStart = "2024-05-01T10:00:00.000Z";

struct Job {
  uint64_t id = 0;
  uint64_t parent = 0;
  uint64_t kb = 0;
  std::string policy = "P-daily";
};

inline ordered_json JobJson(const Job& j) {
  return {{"id", std::to_string(j.id)},
          {"attributes", {{"jobId", j.id}, {"policyName", j.policy}, {"parentJobId", j.parent},
                          {"kilobytesTransferred", j.kb}, {"state", "DONE"}}}};
}
inline std::string JobItem(const Job& j) { return JobJson(j).dump(); }

// A list page: its items and the "pagination" object (no cursor, no count by default).
inline std::string ListPage(const std::vector<std::string>& items, const std::string& pagination = "{}") {
  std::string out = R"({"data":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + R"(],"meta":{"pagination":)" + pagination + "}}";
}
inline std::string JobsPage(const std::vector<Job>& jobs, const std::string& pagination = "{}") {
  std::vector<std::string> items;
  for (const auto& j : jobs) items.push_back(JobItem(j));
  return ListPage(items, pagination);
}

struct DetailOf {
  uint64_t jobId = 0;
  std::string policy = "P-daily";
  int64_t status = 0;
  std::string start = "2024-05-01T11:00:00.000Z";
  std::string end = "2024-05-01T11:30:00.000Z";
  std::string schedule = "FULL";
  uint64_t retention = 1;
  std::string type = "BACKUP";
  std::string client = "host-a";
};
inline std::string Detail(const DetailOf& d) {
  ordered_json a{{"policyName", d.policy}, {"status", d.status},         {"startTime", d.start},
                 {"endTime", d.end},       {"jobId", d.jobId},           {"scheduleType", d.schedule},
                 {"retentionLevel", d.retention}, {"jobType", d.type},   {"clientName", d.client}};
  return ordered_json{{"id", std::to_string(d.jobId)}, {"data", {{"attributes", a}}}}.dump();
}

// severity, message, timestamp of each entry of one try.
using Entry = std::tuple<std::string, std::string, std::string>;
inline std::string TryLogs(const std::vector<std::vector<Entry>>& tries) {
  ordered_json data = ordered_json::array();
  int n = 0;
  for (const auto& t : tries) {
    ordered_json entries = ordered_json::array();
    for (const auto& [sev, msg, ts] : t) entries.push_back({{"message", msg}, {"severity", sev}, {"timestamp", ts}});
    data.push_back({{"id", std::to_string(++n)}, {"attributes", {{"tryLogEntries", entries}}}});
  }
  return ordered_json{{"data", data}}.dump();
}

inline std::string LoginReply(const std::string& token = "tok-1", int64_t validity = 86400) {
  return fmt::format(R"({{"token":"{}","tokenType":"BEARER","validity":{}}})", token, validity);
}

// The query the importer sends for these parameters (keys ascending, form-encoded).
inline std::string Query(const std::map<std::string, std::string>& params) {
  std::map<std::string, std::vector<std::string>> q;
  for (const auto& [k, v] : params) q[k] = {v};
  return http::EncodeQuery(q);
}
inline std::string JobsQuery(const std::string& filterStart, const std::string& clause,
                             std::map<std::string, std::string> paging = {{"page[limit]", "100"}}) {
  paging["filter"] = netBackupV104::JobListFilter(filterStart, clause);
  return Query(paging);
}
inline std::string BackupJobsQuery(const std::string& filterStart = FilterStart) {
  return JobsQuery(filterStart, netBackupV104::BackupTypeClause);
}
inline std::string RestoreJobsQuery(const std::string& filterStart = FilterStart) {
  return JobsQuery(filterStart, netBackupV104::RestoreTypeClause);
}

inline constexpr const char* RetentionLevels =
    R"({"data":[{"id":"0","attributes":{"retentionPeriodInSeconds":604800}},)"
    R"({"id":"1","attributes":{"retentionPeriodInSeconds":1209600}}]})";

// Login, retention levels, and empty policy, plan and job listings: a product with nothing to report.
inline void MountBasics(ProductServer& nb, const std::string& token = "tok-1", int64_t validity = 86400) {
  nb.Route("POST", "/login", {.status = 201, .body = LoginReply(token, validity)});
  nb.Route("GET", "/config/retentionlevels", {.body = RetentionLevels});
  nb.Route("GET", "/servicecatalog/slos", {.body = ListPage({})});
  nb.Route("GET", "/config/policies", {.body = ListPage({})});
  nb.Route("GET", "/admin/jobs", {.body = ListPage({})});
}

}  // namespace testsupport::netBackup
