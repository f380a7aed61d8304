// Job listing, paging, child jobs and the worker pool, against the stand-in product.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "imports/commvault/commvaultV1132/harness_test.h"

namespace commvaultV1132::api::endpoints {
namespace {

using commvaultV1132::testkit::ConfigFor;
using commvaultV1132::testkit::FakeClock;
using commvaultV1132::testkit::LoginOk;
using testsupport::commvault::Product;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs GetJobSessions and GetRestores against a fake product server and checks both the records
// they return and the requests they send. Small builders produce the JSON of jobs, pages and
// details, with size and client name derived from the job id so that expected values can be worked
// out. The fixture routes login and a default details reply; a test adds its own routes and then
// calls Client, which starts the server. Afterwards the recorded requests show which offsets,
// filters and endpoints were used.
std::string JobJson(int64_t id, int64_t parent = 0, const std::string& status = "Completed") {
  return fmt::format(
      R"({{"jobSummary":{{"jobId":{},"vsaParentJobID":{},"opType":4,"jobType":"Backup","status":"{}","backupLevel":1,)"
      R"("jobStartTime":1000,"jobEndTime":2000,"sizeOfApplication":{},"destClientName":"client{}"}}}})",
      id, parent, status, id * 10, id);
}

// The total is independent of the number of jobs passed in, so a short page can still claim that
// more follow.
std::string Page(int64_t total, const std::vector<std::string>& jobs) {
  std::string list;
  for (const auto& j : jobs) list += (list.empty() ? "" : ",") + j;
  return fmt::format(R"({{"totalRecordsWithoutPaging":{},"jobs":[{}]}})", total, list);
}

std::vector<std::string> Jobs(int64_t from, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(JobJson(from + i));
  return out;
}

// With 0 a session falls back to the job's end time, which is 2000 for the jobs built by JobJson.
testsupport::Fixture Details(int64_t retainedUntil, const std::string& task = "Daily") {
  return {.body = fmt::format(R"({{"job":{{"jobDetail":{{"generalInfo":{{"retainedUntil":{},"taskData":{{"taskName":"{}"}}}}}}}}}})",
                              retainedUntil, task)};
}

std::string DetailsQuery(int64_t id) { return "jobId=" + std::to_string(id); }

class JobSessionsTest : public commvaultV1132::testkit::CommvaultTest {
 protected:
  // These routes serve every test that uses cv. Tests only need to add the listing and the details
  // they want to differ.
  void SetUp() override {
    CommvaultTest::SetUp();
    cv.Route("POST", "login", LoginOk());
    cv.Route("POST", "JobDetails", Details(0));  // any job not routed on its own
  }
  // The server is started before its URL is read for the client's configuration, so a test calls
  // this after setting up its routes.
  EndpointApiClient Client() {
    cv.Start();
    return EndpointApiClient(GetApiClient(ConfigFor(cv.url())));
  }
  // Keeps the order of the requests, one parsed body per page asked for.
  std::vector<nlohmann::json> ListingBodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : cv.Requests())
      if (r.path == "/commandcenter/api/Jobs") out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  // Both queries are sorted before they are compared, so the order of parameters does not matter.
  size_t Requested(const std::string& path, const std::string& query) const {
    size_t n = 0;
    for (const auto& r : cv.Requests())
      n += r.path == "/commandcenter/api/" + path && testsupport::SortedQuery(r.query) == testsupport::SortedQuery(query);
    return n;
  }

  FakeClock clock;
  Product cv;
};

// Covers both ways a listing ends. With a total of 50 the first full page is enough. With 51 a
// second request at offset 50 fetches the last job. With a claimed total of 200 the empty page at
// offset 50 ends the walk, leaving 50 sessions.
TEST_F(JobSessionsTest, PagesOfFiftyUntilTheTotalOrAnEmptyPage) {
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, std::string>> pages;  // offset -> reply
    std::vector<int64_t> wantOffsets;
    size_t wantSessions;
  } cases[] = {
      {"fifty", {{0, Page(50, Jobs(1, 50))}}, {0}, 50},
      {"fifty-one", {{0, Page(51, Jobs(1, 50))}, {50, Page(51, Jobs(51, 1))}}, {0, 50}, 51},
      {"empty page", {{0, Page(200, Jobs(1, 50))}, {50, Page(200, {})}}, {0, 50}, 50},
      {"nothing", {{0, Page(0, {})}}, {0}, 0},
  };
  for (const auto& c : cases) {
    // Each case has a server of its own, so the recorded offsets belong to that case alone.
    Product p;
    p.Route("POST", "login", LoginOk());
    p.Route("POST", "JobDetails", Details(0));
    for (const auto& [offset, reply] : c.pages) p.Route("POST", "Jobs", {.body = reply}, Product::JobsQuery(offset));
    p.Start();
    EndpointApiClient client(GetApiClient(ConfigFor(p.url())));
    auto sessions = client.GetJobSessions(100, 200);
    ASSERT_TRUE(sessions) << c.name << ": " << sessions.error().text();
    EXPECT_EQ(sessions->size(), c.wantSessions) << c.name;

    // Collected in the order of the requests, so the comparison below also proves that no page was
    // read twice or out of turn.
    std::vector<int64_t> offsets;
    for (const auto& r : p.Requests()) {
      if (r.path != "/commandcenter/api/Jobs") continue;
      auto body = nlohmann::json::parse(r.body);
      offsets.push_back(body["pagingConfig"]["offset"].get<int64_t>());
      EXPECT_EQ(body["pagingConfig"]["limit"], 50) << c.name;
      EXPECT_EQ(body["category"], 2) << c.name;
      EXPECT_EQ(body["jobFilter"]["endTimeRange"], nlohmann::json({{"fromTime", 100}, {"toTime", 200}})) << c.name;
      // The order matters here: it is that of JobSessionJobTypes, which is sent unchanged.
      EXPECT_EQ(body["jobFilter"]["jobTypeList"], nlohmann::json({4, 14, 60, 61, 13, 104, 105})) << c.name;
      EXPECT_EQ(body["jobFilter"]["showAgedJobs"], true) << c.name;
    }
    EXPECT_EQ(offsets, c.wantOffsets) << c.name;
  }
}

// Compares a whole record. Policy name and expiry come from the details, everything else from the
// listing.
TEST_F(JobSessionsTest, SessionRecordOfAJob) {
  cv.Route("POST", "Jobs", {.body = Page(1, {JobJson(7)})}, Product::JobsQuery(0));
  cv.Route("POST", "JobDetails", Details(1800000000, "Nightly"), DetailsQuery(7));
  auto sessions = Client().GetJobSessions(100, 200);
  ASSERT_TRUE(sessions) << sessions.error().text();
  // JobJson(7) gives the size 7 * 10 = 70 and the name client7. Backup level 1 becomes "full" and
  // operation type 4 becomes "backup".
  utils::JobSession want{"Nightly", "Completed", 1000, 2000, "70", "7", "full", 1800000000, "backup",
                         R"([{"name":"client7"}])", ""};
  EXPECT_THAT(*sessions, ElementsAre(want));
  EXPECT_EQ(cv.Count("GET", "Events"), 0u);  // a completed job has no logs to fetch
}

// Job 1 has children 2, 3 and 4 on its page. Child 2 reports 0, so child 3 decides with
// 1800000000, and the parent's own value of 5 is ignored. Job 10 has its only child, 11, on the
// next page, where it is not linked; its own details report 0, so it expires at its end time,
// 2000.
TEST_F(JobSessionsTest, ChildJobsGiveTheirParentsRetentionOnTheSamePageOnly) {
  // A total of 52 makes the walk go on to offset 50 although this page holds only five jobs.
  cv.Route("POST", "Jobs",
           {.body = Page(52, {JobJson(1), JobJson(2, 1), JobJson(3, 1), JobJson(4, 1), JobJson(10)})},
           Product::JobsQuery(0));
  cv.Route("POST", "Jobs", {.body = Page(52, {JobJson(11, 10)})}, Product::JobsQuery(50));
  cv.Route("POST", "JobDetails", Details(5), DetailsQuery(1));
  cv.Route("POST", "JobDetails", Details(0), DetailsQuery(2));
  cv.Route("POST", "JobDetails", Details(1800000000), DetailsQuery(3));
  cv.Route("POST", "JobDetails", Details(1900000000), DetailsQuery(4));
  cv.Route("POST", "JobDetails", Details(0), DetailsQuery(10));
  cv.Route("POST", "JobDetails", Details(1900000000), DetailsQuery(11));
  auto sessions = Client().GetJobSessions(100, 200);
  ASSERT_TRUE(sessions) << sessions.error().text();
  // Workers end in no fixed order, so the sessions are keyed by id. The keys are strings, which
  // sorts "1" before "10".
  std::map<std::string, int64_t> expiry;
  for (const auto& s : *sessions) expiry[s.SessionId] = s.ExpirationAt;
  EXPECT_THAT(expiry, ElementsAre(std::pair<const std::string, int64_t>{"1", 1800000000},
                                  std::pair<const std::string, int64_t>{"10", 2000}));
  EXPECT_EQ(Requested("JobDetails", DetailsQuery(4)), 0u);  // the first child with a retention decides
  EXPECT_EQ(Requested("JobDetails", DetailsQuery(11)), 0u);  // children are never sessions of their own
}

// The completed job must cause no event request, and the failed one must keep ten of its twelve
// events.
TEST_F(JobSessionsTest, UnfinishedJobsGetTheirFirstTenEvents) {
  std::string events;
  for (int i = 0; i < 12; ++i)
    events += fmt::format(R"({}{{"severity":3,"eventCodeString":"19:{}","description":"event {}","timeSource":{}}})",
                          i ? "," : "", i, i, 1500 + i);
  cv.Route("POST", "Jobs", {.body = Page(2, {JobJson(1), JobJson(2, 0, "Failed")})}, Product::JobsQuery(0));
  cv.Route("GET", "Events", {.body = R"({"commservEvents":[)" + events + "]}"},
           testsupport::commvault::EventsQuery(2));
  auto sessions = Client().GetJobSessions(100, 200);
  ASSERT_TRUE(sessions) << sessions.error().text();
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ(cv.Count("GET", "Events"), 1u);
  // The two sessions may come in either order, so each is recognised by its id.
  for (const auto& s : *sessions) {
    if (s.SessionId == "1") {
      EXPECT_EQ(s.Logs, "");
    } else {
      auto logs = nlohmann::json::parse(s.Logs);
      ASSERT_EQ(logs.size(), 10u);
      // Events are numbered from 0, so the tenth one kept is event 9 with the time 1500 + 9 =
      // 1509.
      EXPECT_EQ(logs[9], nlohmann::json({{"date", "1509"}, {"error_code", "19:9"}, {"message", "event 9"}}));
    }
  }
}

// All forty jobs are on one page, completed and without children, so each needs a single details
// request. The delay keeps those requests open long enough to overlap, which makes the peak number
// in flight show the size of the pool.
TEST_F(JobSessionsTest, AtMostFifteenJobsAreCompletedAtOnce) {
  cv.Route("POST", "Jobs", {.body = Page(40, Jobs(1, 40))}, Product::JobsQuery(0));
  auto slow = Details(0);
  slow.delay = 250ms;
  cv.Route("POST", "JobDetails", slow);
  auto sessions = Client().GetJobSessions(100, 200);
  ASSERT_TRUE(sessions) << sessions.error().text();
  EXPECT_EQ(sessions->size(), 40u);
  EXPECT_LE(cv.MaxInFlight(), 15);
  EXPECT_GE(cv.MaxInFlight(), 5);  // workers overlap (bound kept loose for loaded machines)
}

// Only job 2 fails, yet no sessions are returned at all. The total of 100 and the routed second
// page make sure that a walk that went on would find a page to read, so the single listing request
// proves that it stopped.
TEST_F(JobSessionsTest, AFailingJobEndsTheListing) {
  cv.Route("POST", "Jobs", {.body = Page(100, Jobs(1, 3))}, Product::JobsQuery(0));
  cv.Route("POST", "Jobs", {.body = Page(100, Jobs(51, 3))}, Product::JobsQuery(50));
  cv.Route("POST", "JobDetails", {.status = 500, .body = "boom"}, DetailsQuery(2));
  auto sessions = Client().GetJobSessions(100, 200);
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error().status(), 500);
  EXPECT_TRUE(sessions.error().isLocation());
  EXPECT_THAT(sessions.error().text(), HasSubstr("request error: boom\n Status: 500 Internal Server Error"));
  EXPECT_EQ(ListingBodies().size(), 1u);  // no later page is read
}

// The queued replies are used in turn: the first call meets a failed request, the second, on the
// same client, a reply whose "jobs" is not a list.
TEST_F(JobSessionsTest, ListingFailuresAreLocationErrors) {
  cv.Queue("POST", "Jobs", {.status = 502, .body = "bad gateway"}, Product::JobsQuery(0));
  cv.Queue("POST", "Jobs", {.body = R"({"jobs":"none"})"}, Product::JobsQuery(0));
  auto client = Client();
  auto failed = client.GetJobSessions(100, 200);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status(), 502);
  EXPECT_TRUE(failed.error().isLocation());

  auto unreadable = client.GetJobSessions(100, 200);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().isLocation());
  // The debug data holds the raw reply as a JSON string, hence the outer quotes and the escaped
  // inner ones.
  EXPECT_EQ(unreadable.error().debugData().value_or(""), R"("{\"jobs\":\"none\"}")");
}

// Restores come from the listing alone, so a killed job needs neither details nor events. The
// second page is read because the total is 51.
TEST_F(JobSessionsTest, RestoresAreReadPageByPageWithoutDetails) {
  auto restoreJobs = [](int64_t from, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(JobJson(from + i, 0, "Killed"));
    return out;
  };
  cv.Route("POST", "Jobs", {.body = Page(51, restoreJobs(1, 50))}, Product::JobsQuery(0, true));
  cv.Route("POST", "Jobs", {.body = Page(51, restoreJobs(51, 1))}, Product::JobsQuery(50, true));
  auto restores = Client().GetRestores(100, 200);
  ASSERT_TRUE(restores) << restores.error().text();
  ASSERT_EQ(restores->size(), 51u);
  // The last record is job 51 with the size 51 * 10 = 510, so the order of the pages is kept.
  EXPECT_EQ(restores->back(), (utils::RestoreEvidence{"51", 1000, 2000, "Killed", "510"}));
  EXPECT_EQ(cv.Count("POST", "JobDetails"), 0u);
  for (const auto& body : ListingBodies()) EXPECT_EQ(body["jobFilter"]["jobTypeList"], nlohmann::json({5}));
}

}  // namespace
}  // namespace commvaultV1132::api::endpoints
