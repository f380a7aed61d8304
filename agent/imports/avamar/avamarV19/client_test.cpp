#include "imports/avamar/avamarV19/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/avamar/product.h"
#include "support/imports/kit.h"

namespace avamarV19 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using testsupport::avamar::Backup;
using testsupport::avamar::BackupRow;
using testsupport::avamar::Product;

class AvamarClientTest : public testsupport::ImporterTest {
 protected:
  std::shared_ptr<AvamarClient> Client() {
    return GetClient({av.url(), "admin", "p&ss w=rd", "client-app", "app-secret"});
  }
  std::vector<testsupport::RecordedRequest> Calls(const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : av.server().Requests())
      if (r.path == av.Path(path)) out.push_back(r);
    return out;
  }
  testsupport::FakeClock clock{1714550400};
  Product av;
};

TEST_F(AvamarClientTest, PasswordGrantTokenIsRenewedAMinuteBeforeItsLifeEnds) {
  av.Get("/v1/datasets/d1", {.body = R"({"name":"ds"})"});
  av.Start();
  auto c = Client();
  ASSERT_TRUE(c->GetDataset("d1"));
  clock.now += 3540;  // fetch + 3600 - 60: still good
  ASSERT_TRUE(c->GetDataset("d1"));
  clock.now += 1;
  ASSERT_TRUE(c->GetDataset("d1"));
  auto tokens = Calls("/oauth/token");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].body, "grant_type=password&password=p%26ss+w%3Drd&scope=write&username=admin");
  EXPECT_EQ(tokens[0].Header("Authorization"), "Basic Y2xpZW50LWFwcDphcHAtc2VjcmV0");
  EXPECT_EQ(tokens[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  auto gets = Calls("/v1/datasets/d1");
  EXPECT_EQ(gets[0].Header("Authorization"), "Bearer av-token");
  EXPECT_EQ(gets[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(gets[0].query, "page=0&recursive=yes&size=20");
}

TEST_F(AvamarClientTest, TokenRefusalFailsTheRequestBeforeItIsSent) {
  av.server().Route("POST", av.Path("/oauth/token"), {.status = 401, .body = R"({"error":"invalid_grant"})"});
  av.Start();
  auto r = Client()->GetDataset("d1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("error retrieving access token: 401 Unauthorized"));
  EXPECT_TRUE(Calls("/v1/datasets/d1").empty());
}

TEST_F(AvamarClientTest, RetrySchedule) {
  struct Case {
    const char* name;
    std::vector<testsupport::Fixture> replies;  // queued, then the standing reply
    testsupport::Fixture standing;
    size_t wantAttempts;
    std::vector<std::chrono::milliseconds> wantWaits;
    const char* wantError;  // "" for success
  } cases[] = {
      {"500 eight times", {}, {.status = 500}, 8, {500ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s},
       "request error: 500 Internal Server Error"},
      {"400 at once", {}, {.status = 400}, 1, {}, "request error: 400 Bad Request"},
      {"401 retried with the same token", {{.status = 401}}, {.body = "{}"}, 2, {500ms}, ""},
      {"dropped connection retried", {{.drop = true}, {.drop = true}}, {.body = "{}"}, 3, {500ms, 1s}, ""},
  };
  av.Start();
  for (const auto& c : cases) {
    av.server().ClearRecords();
    clock.ClearSleeps();
    for (const auto& q : c.replies) av.server().Queue("POST", av.Path("/v1/x"), q);
    av.server().Route("POST", av.Path("/v1/x"), c.standing);
    auto r = Client()->sendRequest("POST", "/v1/x", "3", {{"k", {"v"}}}, std::string(R"({"a":1})"));
    auto calls = Calls("/v1/x");
    EXPECT_EQ(calls.size(), c.wantAttempts) << c.name;
    EXPECT_EQ(clock.Sleeps(), c.wantWaits) << c.name;
    for (const auto& call : calls) {
      EXPECT_EQ(call.body, R"({"a":1})") << c.name;
      EXPECT_EQ(call.query, "k=v&page=3&recursive=yes&size=20") << c.name;
      EXPECT_EQ(call.Header("Authorization"), "Bearer av-token") << c.name;
    }
    EXPECT_EQ(r ? "" : r.error().text(), c.wantError) << c.name;
    EXPECT_EQ(Calls("/oauth/token").size(), 1u) << c.name;  // never renewed for a 401
  }
}

TEST_F(AvamarClientTest, A400InATransportErrorTextIsStillRetried) {
  // The address holds "400", so the transport error's text does too; only a reply's status decides.
  testsupport::ProductServer p;
  p.Route("POST", "/x400/oauth/token", {.body = R"({"access_token":"t","expires_in":3600})"});
  p.Route("GET", "/x400/v1/datasets/d1", {.drop = true});
  p.Start();
  auto r = GetClient({p.url() + "/x400", "u", "pw", "i", "s"})->GetDataset("d1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("x400"));
  EXPECT_EQ(p.Count("GET", "/x400/v1/datasets/d1"), 8u);
}

TEST_F(AvamarClientTest, GroupAndMemberPagingStopRules) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += std::string(i ? "," : "") + R"({"id":"g)" + std::to_string(i) + R"(","name":"n"})";
  av.Groups(0, R"({"content":[)" + twenty + R"(],"totalPages":3,"last":false})");
  av.Groups(1, R"({"content":[)" + twenty + R"(],"totalPages":3,"last":false})");
  av.Groups(2, R"({"content":[{"id":"g40"}],"totalPages":3,"last":true})");
  // Members: no "last" and no "totalPages": an empty page ends the walk.
  av.Members("g1", 0, R"({"content":[{"name":"m1"},{"name":"m2"}]})");
  av.Members("g1", 1, R"({"content":[{"name":"m3"}]})");
  av.Members("g1", 2, R"({"content":[]})");
  // A page count reached ends it too, "last" or not.
  av.Members("g/2", 0, R"({"content":[{"name":"x"}],"totalPages":1})");
  av.Start();
  auto c = Client();
  auto groups = c->GetPolicies();
  ASSERT_TRUE(groups) << groups.error().text();
  EXPECT_EQ(groups->size(), 41u);
  EXPECT_EQ(Calls("/v1/groups").size(), 3u);
  auto members = c->GetAssets("g1");
  ASSERT_TRUE(members) << members.error().text();
  EXPECT_EQ(members->size(), 3u);
  EXPECT_EQ(Calls("/v1/groups/g1/members").size(), 3u);
  auto escaped = c->GetAssets("g/2");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(Calls("/v1/groups/g/2/members").size(), 1u);
  EXPECT_EQ(Calls("/v1/groups/g/2/members")[0].target.find("/v1/groups/g%2F2/members") != std::string::npos, true);
}

TEST_F(AvamarClientTest, ReportsAreReadPageAfterPageUntilAShortOrEmptyPage) {
  std::vector<nlohmann::json> full;
  for (int i = 0; i < 20; ++i) {
    Backup b;
    b.session = "s" + std::to_string(i);
    full.push_back(BackupRow(b));
  }
  av.Report("All Backups", 0, full);
  av.Report("All Backups", 1, {BackupRow({.session = "s20"})});
  av.Report("Replication Source", 0, {});

  av.Start();
  auto got = Client()->GetJobSessions("2024-05-01T00:00:00.000Z", "2024-05-02T00:00:00.000Z");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->first.size(), 21u);
  EXPECT_EQ(got->first[20].sessionId, "s20");
  EXPECT_EQ(got->first[0].statusCode, 30000);  // 30000.0
  EXPECT_EQ(got->first[0].size, 1536);         // 1536.7
  auto reports = Calls("/v1/activities/reports/generate-activity-report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].body,
            R"({"dateColumn":"completed_ts","fromDate":"2024-05-01T00:00:00.000Z","toDate":"2024-05-02T00:00:00.000Z","type":"All Backups"})");
  EXPECT_EQ(reports[1].query, "page=1&recursive=yes&size=20");
}

TEST_F(AvamarClientTest, BadReportRowsNameTheReportRowAndCell) {
  struct Case {
    const char* name;
    nlohmann::json row;
    const char* want;
  } cases[] = {
      {"too few cells", nlohmann::json::array({1, 2, 3}), "report \"All Backups\" row 0 has 3 cells, 34 needed"},
      {"text where a number is", [] { auto r = BackupRow({}); r[25] = "big"; return r; }(),
       "report \"All Backups\" row 0 cell 25 is not a number"},
      {"number past 64 bits", [] { auto r = BackupRow({}); r[25] = 1e30; return r; }(),
       "report \"All Backups\" row 0 cell 25 is out of range"},
      {"not a list", nlohmann::json::object(), "report \"All Backups\" row 0 is not a list of cells"},
  };
  for (const auto& c : cases) {
    auto got = BackupFromRow(c.row, 0);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
  auto nulls = BackupFromRow(nlohmann::json(std::vector<nlohmann::json>(34, nullptr)), 0);
  ASSERT_TRUE(nulls);  // null cells read as 0 and ""
  EXPECT_EQ(nulls->size, 0);
  EXPECT_EQ(nulls->sessionId, "");
}

TEST_F(AvamarClientTest, ActivityLogs) {
  av.Get("/v1/activities/a1/log", {.status = 400});
  av.Get("/v1/activities/a1/logs", {.status = 400});
  av.Get("/v1/activities/a2/log", {.body = "<p>target[0]=vm1</p>", .contentType = "text/html"});
  av.Get("/v1/activities/a2/logs",
         {.body = R"([{"title":"Warnings","content":"w"},{"title":"Errors and Exceptions","content":"x"}])"});
  av.Get("/v1/activities/a3/logs", {.body = R"([{"title":"Errors and Exceptions - 2","content":"<b>disk</b> full"}])"});
  av.Get("/v1/activities/a4/logs", {.status = 503});
  av.Start();
  auto c = Client();
  EXPECT_EQ(*c->GetJobSessionLog("a1"), "");
  EXPECT_EQ(*c->GetJobSessionErrorLogs("a1"), "");
  EXPECT_EQ(*c->GetJobSessionLog("a2"), "<p>target[0]=vm1</p>");
  EXPECT_EQ(*c->GetJobSessionErrorLogs("a2"), "");  // only the first section counts
  EXPECT_EQ(*c->GetJobSessionErrorLogs("a3"), "disk full");
  EXPECT_FALSE(c->GetJobSessionErrorLogs("a4"));
}

}  // namespace
}  // namespace avamarV19
