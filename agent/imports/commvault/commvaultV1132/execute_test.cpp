#include "imports/commvault/commvaultV1132/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/commvault/commvaultV1132/harness_test.h"
#include "imports/registry.h"

namespace commvaultV1132 {
namespace {

using commvaultV1132::testkit::FakeClock;
using testsupport::commvault::Product;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ExecuteTest : public commvaultV1132::testkit::CommvaultTest {
 protected:
  // Passes the given window to the executor and answers the importer's send with reply.
  utils::Status Run(const std::string& start = testsupport::commvault::WindowStart,
                    const std::string& end = testsupport::commvault::WindowEnd, utils::Status reply = utils::Ok()) {
    // One test calls Run several times on the same product, so it is started on the first call
    // only.
    if (!started_) {
      cv.Start();
      started_ = true;
    }
    http::types::RetrieveConnectionParamsResponse params;
    // The added slash makes ConfigFromSettings strip one; the failure test below passes the
    // address without it.
    params.Result.Settings = {{"api_url", cv.url() + "/"}, {"username", "backupadmin"}, {"password", "s3cret"}};
    imports::SendDataToServer send = [this, reply](const auto& s, const auto& p, const auto& r) {
      ++calls;
      sent = {s, p, r};
      return reply;
    };
    // Found through the registry rather than constructed, so a lost or renamed registration fails
    // here too.
    auto executor = imports::FindExecutor("Commvault", "1132");
    // ASSERT_NE cannot be used in a function that returns a value, so the check is followed by an
    // explicit return that avoids the null call.
    EXPECT_NE(executor, nullptr);
    if (!executor) return utils::Failf("not registered");
    return executor->Execute({}, params, start, end, utils::Zone::UTC(), send);
  }
  // Keeps the messages of severity 1, the level under which the "info" progress texts of Execute
  // are found.
  std::vector<std::string> Infos() const {
    std::vector<std::string> out;
    for (const auto& l : variables::LogStack)
      if (l.Severity == 1) out.push_back(l.Message);
    return out;
  }

  FakeClock clock;
  Product cv;
  int calls = 0;
  testsupport::FixtureRecords sent;

 private:
  bool started_ = false;
};

TEST_F(ExecuteTest, OneRunOverTheFixturesSendsTheirRecordsOnce) {
  testsupport::commvault::MountFixtures(cv);
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(calls, 1);
  testsupport::commvault::SortRecords(sent);
  auto want = testsupport::commvault::ExpectedRecords();
  // Without this an expectation that loaded as empty would be met by an importer that sends no
  // sessions.
  ASSERT_FALSE(want.jobSessions.empty());
  EXPECT_EQ(sent.jobSessions, want.jobSessions);
  EXPECT_EQ(sent.policies, want.policies);  // repeated pairs are sent once
  EXPECT_EQ(sent.restores, want.restores);
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
  EXPECT_THAT(Warnings(), IsEmpty());
  // Policies, sessions and restores use one client, so a full run logs in once.
  EXPECT_EQ(cv.Count("POST", "login"), 1u);

  // The window reaches the listings as Unix seconds.
  for (const auto& r : cv.Requests()) {
    if (r.path != "/commandcenter/api/Jobs") continue;
    auto range = nlohmann::json::parse(r.body)["jobFilter"]["endTimeRange"];
    // The window is 2024-05-01 to 2024-05-02, midnight UTC: the two values are 86400 seconds
    // apart.
    EXPECT_EQ(range, nlohmann::json({{"fromTime", 1714521600}, {"toTime", 1714608000}}));
  }
}

// Finding nothing is a successful run: the callback must still be called once, with empty lists.
TEST_F(ExecuteTest, AnEmptyServerStillSendsThreeEmptyLists) {
  cv.Route("POST", "login", commvaultV1132::testkit::LoginOk());
  cv.Route("GET", "SchedulePolicy", {.body = R"({"taskDetail":[]})"});
  cv.Route("POST", "Jobs", {.body = R"({"totalRecordsWithoutPaging":0,"jobs":[]})"});
  auto st = Run();
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(calls, 1);
  EXPECT_THAT(sent.jobSessions, IsEmpty());
  EXPECT_THAT(sent.policies, IsEmpty());
  EXPECT_THAT(sent.restores, IsEmpty());
}

TEST_F(ExecuteTest, WindowTextsThatAreNotRfc3339FailBeforeAnyRequest) {
  testsupport::commvault::MountFixtures(cv);
  // In turn: a blank instead of the T and no offset, a word as the end, and an empty start. The
  // second has a valid start, so it shows that the end is checked as well.
  std::pair<std::string, std::string> windows[] = {
      {"2024-05-01 00:00:00", testsupport::commvault::WindowEnd},
      {testsupport::commvault::WindowStart, "yesterday"},
      {"", testsupport::commvault::WindowEnd},
  };
  for (const auto& [start, end] : windows) {
    auto st = Run(start, end);
    ASSERT_FALSE(st) << start << " / " << end;
    EXPECT_FALSE(st.error().isLocation());
  }
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(cv.Requests(), IsEmpty());
}

// Lets one request fail per case while the fixtures answer the rest. The late cases matter most:
// by the time the restores fail, policies and sessions are already read, and still nothing may be
// sent.
TEST_F(ExecuteTest, AFailureOfAnyStepSendsNothing) {
  struct Case {
    std::string name, method, path, query;
  } cases[] = {
      {"login", "POST", "login", ""},
      {"policies", "GET", "SchedulePolicy/12", ""},
      {"job details", "POST", "JobDetails", "jobId=1002"},
      {"child details", "POST", "JobDetails", "jobId=1003"},
      {"events", "GET", "Events", testsupport::commvault::EventsQuery(1004)},
      {"restores", "POST", "Jobs", Product::JobsQuery(0, true)},
  };
  for (const auto& c : cases) {
    Product p;
    testsupport::commvault::MountFixtures(p);
    // Put over the fixtures; the query narrows the failure to one request, for example the details
    // of job 1002 while other jobs are still answered.
    p.Route(c.method, c.path, {.status = 500, .body = "failed on purpose"}, c.query);
    p.Start();
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = {{"api_url", p.url()}, {"username", "u"}, {"password", "p"}};
    int sends = 0;
    auto st = Commvault().Execute({}, params, testsupport::commvault::WindowStart, testsupport::commvault::WindowEnd,
                                  utils::Zone::UTC(), [&](const auto&, const auto&, const auto&) {
                                    ++sends;
                                    return utils::Ok();
                                  });
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr("failed on purpose")) << c.name;
    EXPECT_EQ(sends, 0) << c.name;
  }
}

// The callback's error comes back with its own text and status, and a refused upload is not tried
// again.
TEST_F(ExecuteTest, TheSendErrorIsReturnedUnchanged) {
  testsupport::commvault::MountFixtures(cv);
  auto st = Run(testsupport::commvault::WindowStart, testsupport::commvault::WindowEnd,
                utils::Fail(utils::Error::WithStatus("upload refused", 401)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(st.error().status(), 401);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace commvaultV1132
