#pragma once
// A small, realistic Commvault server: five schedule policies resolved through a client, a client group, a
// virtual-server subclient and a plan; one page of jobs (a file-system backup, a virtual-machine backup with a
// child job, a failed auxiliary copy, a live update); one page of restores. The JSON replies are the files of this
// folder; expected.json holds what one import over them sends (fixture-importer form).
//
//   testsupport::TrustTestCA trust;
//   testsupport::commvault::Product cv;
//   testsupport::commvault::MountFixtures(cv);   // standing routes: any number of runs
//   cv.Start();
//   settings: "api_url" = cv.url(), "username" = "backupadmin", "password" = anything
//   auto want = testsupport::commvault::ExpectedRecords();   // sorted: compare with SortRecords(got)
#include <algorithm>
#include <string>
#include <tuple>

#include "support/imports/commvault/product.h"
#include "support/imports/fixture_importer.h"
#include "support/support.h"
#include "utils/json.h"
#include "utils/records.h"

namespace testsupport::commvault {

inline std::string FixtureDir() { return std::string(QUENMAR_SOURCE_DIR) + "/tests/support/imports/commvault"; }
inline Fixture FixtureNamed(const std::string& file, int status = 200) {
  return FixtureFile(FixtureDir() + "/" + file, status);
}

// The query of an events request for one job (as the importer sends it, sorted).
inline std::string EventsQuery(int64_t jobId) {
  return "jobId=" + std::to_string(jobId) + "&showCritical=true&showInfo=false&showMajor=true&showMinor=true";
}

// The window that holds every job of the fixtures (end times 2024-05-01T08:00Z .. 12:05Z).
inline constexpr const char* WindowStart = "2024-05-01T00:00:00Z";
inline constexpr const char* WindowEnd = "2024-05-02T00:00:00Z";

inline void MountFixtures(Product& cv) {
  cv.Route("POST", "login", FixtureNamed("login.json"));
  cv.Route("GET", "SchedulePolicy", FixtureNamed("schedule_policies.json"));
  for (int id : {11, 12, 13}) cv.Route("GET", "SchedulePolicy/" + std::to_string(id), FixtureNamed("schedule_policy_" + std::to_string(id) + ".json"));
  cv.Route("GET", "ClientGroup/7", FixtureNamed("client_group_7.json"));
  cv.Route("GET", "Subclient/21", FixtureNamed("subclient_21.json"));
  cv.Route("GET", "v2/Plan/5/AssociatedEntities", FixtureNamed("plan_5_entities.json"));
  cv.Route("POST", "Jobs", FixtureNamed("jobs_page_0.json"), Product::JobsQuery(0));
  for (int id : {1001, 1002, 1003, 1004})
    cv.Route("POST", "JobDetails", FixtureNamed("job_details_" + std::to_string(id) + ".json"), "jobId=" + std::to_string(id));
  for (int id : {1002, 1004}) cv.Route("GET", "Events", FixtureNamed("events_" + std::to_string(id) + ".json"), EventsQuery(id));
  cv.Route("POST", "Jobs", FixtureNamed("restores_page_0.json"), Product::JobsQuery(0, true));
}

// Worker pools make the order of records undefined: compare sorted lists.
inline void SortRecords(FixtureRecords& r) {
  std::sort(r.jobSessions.begin(), r.jobSessions.end(),
            [](const auto& a, const auto& b) { return a.SessionId < b.SessionId; });
  std::sort(r.policies.begin(), r.policies.end(), [](const auto& a, const auto& b) {
    return std::tie(a.PolicyName, a.AssetName) < std::tie(b.PolicyName, b.AssetName);
  });
  std::sort(r.restores.begin(), r.restores.end(), [](const auto& a, const auto& b) { return a.SessionId < b.SessionId; });
}

// What one import over the fixtures sends, sorted. An unreadable expected.json gives empty lists.
inline FixtureRecords ExpectedRecords() {
  FixtureRecords r;
  auto j = utils::json::Parse(ReadFile(FixtureDir() + "/expected.json"));
  if (!j) return r;
  (void)utils::json::Read(*j, "job_sessions", r.jobSessions);
  (void)utils::json::Read(*j, "policies", r.policies);
  (void)utils::json::Read(*j, "restores", r.restores);
  SortRecords(r);
  return r;
}

}  // namespace testsupport::commvault
