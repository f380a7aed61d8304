/*
 * Runs the API client against a local product server and a fake clock. The server records requests
 * and can delay, drop or queue replies, and the clock sets the token's age and records the waits
 * between retries. Together they show how often the client logs in, which token a request carries,
 * what each kind of failure reports and how often it is tried. A login happens as part of the
 * first request, so tests about logins send an ordinary listing to trigger one.
 */
#include "imports/commvault/commvaultV1132/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/commvault/commvaultV1132/harness_test.h"
#include "support/http/product_server.h"
#include "utils/pool.h"

namespace commvaultV1132::api {
namespace {

using commvaultV1132::testkit::CommvaultTest;
using commvaultV1132::testkit::ConfigFor;
using commvaultV1132::testkit::FakeClock;
using commvaultV1132::testkit::LoginOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class ApiClientTest : public CommvaultTest {
 protected:
  void SetUp() override {
    CommvaultTest::SetUp();
    // An ordinary listing for the tests to request; what it returns does not matter to them.
    product.Route("GET", "/commandcenter/api/SchedulePolicy", {.body = R"({"taskDetail":[]})"});
  }
  // Called by each test that uses this server, once its login replies are registered.
  void Start() { product.Start(); }
  std::shared_ptr<ApiClient> Client() { return GetApiClient(ConfigFor(product.url())); }
  // The logins among the recorded requests, in order; ClearRecords empties them as well.
  std::vector<testsupport::RecordedRequest> Logins() const {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : product.Requests())
      if (r.path.ends_with("/login")) out.push_back(r);
    return out;
  }

  FakeClock clock;
  testsupport::ProductServer product;
};

TEST_F(ApiClientTest, ApiUrlLosesOneTrailingSlashOnly) {
  product.Route("POST", "/commandcenter/api/login", LoginOk());
  // The address with two slashes keeps one, so its login arrives under this path and needs a route
  // of its own.
  product.Route("POST", "//commandcenter/api/login", LoginOk());
  Start();
  struct Case {
    std::string suffix, wantPath;
  } cases[] = {{"", "/commandcenter/api/login"}, {"/", "/commandcenter/api/login"}, {"//", "//commandcenter/api/login"}};
  for (const auto& c : cases) {
    // The cases share one server; clearing makes front() the login of the current case.
    product.ClearRecords();
    http::types::RetrieveConnectionParamsResult settings;
    settings.Settings = {{"api_url", product.url() + c.suffix}};
    // The outcome of the request is ignored. With two slashes the listing goes to a path without a
    // route, but the login before it has already shown the address in use.
    auto client = GetApiClient(ConfigFromSettings(settings));
    (void)client->Request({.Method = "GET", .URL = "SchedulePolicy"});
    ASSERT_FALSE(product.Requests().empty()) << c.suffix;
    EXPECT_EQ(product.Requests().front().path, c.wantPath) << "api_url suffix '" << c.suffix << "'";
  }
}

TEST_F(ApiClientTest, LoginSendsTheBase64PasswordAndLaterRequestsTheToken) {
  product.Route("POST", "/commandcenter/api/login", LoginOk("QSDK abc"));
  Start();
  // The ö takes two bytes in UTF-8, so ten bytes become sixteen base64 characters. An empty
  // password stays empty.
  struct Case {
    std::string setting, sent;
  } cases[] = {{"p@ss:wörd", "cEBzczp3w7ZyZA=="}, {"", ""}};
  for (const auto& c : cases) {
    product.ClearRecords();
    http::types::RetrieveConnectionParamsResult settings;
    settings.Settings = {{"api_url", product.url()}, {"username", "backupadmin"}, {"password", c.setting}};
    auto client = GetApiClient(ConfigFromSettings(settings));
    auto body = client->Request({.Method = "GET", .URL = "SchedulePolicy"});
    ASSERT_TRUE(body) << body.error().text();

    auto reqs = product.Requests();
    // A new client for each case starts without a token, so each case makes one login and one
    // listing.
    ASSERT_EQ(reqs.size(), 2u);
    auto login = nlohmann::json::parse(reqs[0].body);
    EXPECT_EQ(login, nlohmann::json({{"username", "backupadmin"}, {"password", c.sent}, {"timeout", 60}}));
    // The login itself must not carry the token header.
    EXPECT_EQ(reqs[0].HeaderCount("Authtoken"), 0u);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    // The token is sent exactly as received, space included and with nothing added.
    EXPECT_EQ(reqs[1].Header("Authtoken"), "QSDK abc");
    EXPECT_EQ(reqs[1].Header("Accept"), "application/json");
    EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
  }
}

TEST_F(ApiClientTest, TokenIsReusedUntilItsExpirySecondHasPassed) {
  // Queued replies are used in order, so the token's text tells which login it came from.
  product.Queue("POST", "/commandcenter/api/login", LoginOk("first"));
  product.Queue("POST", "/commandcenter/api/login", LoginOk("second"));
  Start();
  auto client = Client();
  clock.now = 1000;
  ASSERT_TRUE(client->Request({.Method = "GET", .URL = "SchedulePolicy"}));
  // The login started at 1000 and the token lasts 60 seconds.
  EXPECT_EQ(client->CurrentToken().ExpiresOn, 1060);
  clock.now = 1060;  // equal to the expiry: still valid
  ASSERT_TRUE(client->Request({.Method = "GET", .URL = "SchedulePolicy"}));
  EXPECT_EQ(Logins().size(), 1u);
  // One second past the expiry is enough for a new login.
  clock.now = 1061;
  ASSERT_TRUE(client->Request({.Method = "GET", .URL = "SchedulePolicy"}));
  EXPECT_EQ(Logins().size(), 2u);
  EXPECT_EQ(client->CurrentToken().Token, "second");
  EXPECT_EQ(product.Requests().back().Header("Authtoken"), "second");
}

TEST_F(ApiClientTest, FifteenWorkersRenewAnExpiredTokenOnce) {
  product.Queue("POST", "/commandcenter/api/login", LoginOk("first"));
  auto renewed = LoginOk("renewed");
  renewed.delay = 100ms;  // workers pile up behind the renewal
  product.Queue("POST", "/commandcenter/api/login", renewed);
  Start();
  auto client = Client();
  clock.now = 1000;
  ASSERT_TRUE(client->Request({.Method = "GET", .URL = "SchedulePolicy"}));
  // Removes the first login from the records, so the count below covers renewals alone.
  product.ClearRecords();
  // Well past the expiry at 1060, so the token is stale for all fifteen workers.
  clock.now = 2000;
  {
    // As many workers as tasks, so that all of them can be waiting for the token at the same time.
    utils::WorkerPool pool(15);
    for (int i = 0; i < 15; ++i)
      pool.Submit([&]() -> utils::Status {
        auto r = client->Request({.Method = "GET", .URL = "SchedulePolicy"});
        if (!r) return utils::Fail(r.error());
        return utils::Ok();
      });
    auto st = pool.Wait();
    ASSERT_TRUE(st) << st.error().text();
  }
  // The worker that gets there first logs in; the others wait for it and then use its token.
  EXPECT_EQ(Logins().size(), 1u);
  // Counts listings that carry the new token. A worker still sending the old one would keep this
  // below fifteen.
  int withRenewed = 0;
  for (const auto& r : product.Requests())
    if (!r.path.ends_with("/login")) withRenewed += r.Header("Authtoken") == "renewed";
  EXPECT_EQ(withRenewed, 15);
}

TEST_F(ApiClientTest, LoginFailuresNameTheirStatusAndSendNothingElse) {
  // The cases follow the order of checks in the login. The 400 quotes its raw body although it
  // holds an errList, while the 200 reports the entry's own message and code. Where there is no
  // entry, the HTTP status also serves as the error code, except for a missing token, which has
  // code 0.
  struct Case {
    std::string name;
    testsupport::Fixture reply;
    std::string want;  // prefix of the error text
    int status;        // kept in the error; 0: none
  } cases[] = {
      {"400 with errList", {.status = 400, .body = R"({"errList":[{"errLogMessage":"x","errorCode":5}]})"},
       R"(error message: {"errList":[{"errLogMessage":"x","errorCode":5}]}, error code: 400 and status: 400 Bad Request)", 400},
      {"200 with errList", {.body = R"({"token":"t","errList":[{"errLogMessage":"Invalid Username or Password","errorCode":1127}]})"},
       "error message: Invalid Username or Password, error code: 1127 and status: 200 OK", 200},
      {"401 without JSON", {.status = 401, .body = "Unauthorized", .contentType = "text/plain"},
       "error message: Unauthorized, error code: 401 and status: 401 Unauthorized", 401},
      {"500 with a token", {.status = 500, .body = R"({"token":"t"})"},
       R"(error message: {"token":"t"}, error code: 500 and status: 500 Internal Server Error)", 500},
      {"200 with an empty token", {.body = R"({"token":""})"},
       "error message: login reply carries no token, error code: 0 and status: 200 OK", 200},
      {"200 without a token", {.body = R"({"userName":"x"})"},
       "error message: login reply carries no token, error code: 0 and status: 200 OK", 200},
  };
  for (const auto& c : cases) {
    // A server and a client of its own for each case, so no token or request count carries over.
    testsupport::ProductServer p;
    p.Route("POST", "/commandcenter/api/login", c.reply);
    p.Start();
    auto client = GetApiClient(ConfigFor(p.url()));
    auto r = client->Request({.Method = "GET", .URL = "SchedulePolicy"});
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().text(), StartsWith(c.want)) << c.name;
    EXPECT_EQ(r.error().status().value_or(0), c.status) << c.name;
    // The listing must not go out after a refused login.
    EXPECT_EQ(p.Count("GET", "/commandcenter/api/SchedulePolicy"), 0u) << c.name;
    // Nothing is cached after a failure, even in the two cases whose reply did contain a token.
    EXPECT_EQ(client->CurrentToken().Token, "") << c.name;
  }
}

TEST_F(ApiClientTest, UnreadableOrLostLoginRepliesAreLocationErrors) {
  // The first login gets a reply that is not JSON, the second a dropped connection.
  product.Queue("POST", "/commandcenter/api/login", {.body = "maintenance mode", .contentType = "text/plain"});
  product.Queue("POST", "/commandcenter/api/login", {.drop = true});
  Start();
  auto client = Client();
  auto parse = client->Request({.Method = "GET", .URL = "SchedulePolicy"});
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().isLocation());
  // A login reply may carry a token: an unreadable one is named by status and size, never quoted.
  EXPECT_FALSE(parse.error().debugData());
  // The text "maintenance mode" is 16 bytes long.
  EXPECT_THAT(parse.error().text(), HasSubstr("status 200, 16 bytes"));
  EXPECT_THAT(parse.error().text(), Not(HasSubstr("maintenance")));
  EXPECT_THAT(parse.error().file(), HasSubstr("imports/commvault/commvaultV1132/api/client.cpp"));

  // The first failure left no token behind, so the same client logs in again and meets the dropped
  // connection.
  auto lost = client->Request({.Method = "GET", .URL = "SchedulePolicy"});
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().isLocation());
  EXPECT_TRUE(lost.error().is(utils::ErrorKind::Transport)) << lost.error().text();
  EXPECT_EQ(Logins().size(), 2u);  // the login is tried once: no retries
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(ApiClientTest, OnlyStatus200And201ReturnTheBody) {
  product.Route("POST", "/commandcenter/api/login", LoginOk());
  product.Route("POST", "/commandcenter/api/Made", {.status = 201, .body = R"({"id":1})"});
  // A 204 is a success in HTTP, yet here it counts as an error, as the assertions on Empty show.
  product.Route("GET", "/commandcenter/api/Empty", {.status = 204});
  product.Route("GET", "/commandcenter/api/Busy", {.status = 503, .body = "try later", .contentType = "text/plain"});
  Start();
  auto client = Client();
  auto made = client->Request({.Method = "POST", .URL = "Made"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, R"({"id":1})");

  auto empty = client->Request({.Method = "GET", .URL = "Empty"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(),
            "request error: \n Status: 204 No Content\n URL: " + product.url() + "/commandcenter/api/Empty");
  // The status is kept as a number as well, apart from the text.
  EXPECT_EQ(empty.error().status(), 204);

  auto busy = client->Request({.Method = "GET", .URL = "Busy"});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(),
            "request error: try later\n Status: 503 Service Unavailable\n URL: " + product.url() + "/commandcenter/api/Busy");
  EXPECT_EQ(product.Count("GET", "/commandcenter/api/Busy"), 1u);  // a status is never retried

  // 5 << 20 is 5242880 bytes. The error quotes the first 4096 and names the full size, so a huge
  // reply cannot flood the message.
  product.Route("GET", "/commandcenter/api/Huge", {.status = 500, .body = std::string(5 << 20, 'h')});
  auto huge = client->Request({.Method = "GET", .URL = "Huge"});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "request error: " + std::string(4096, 'h') + "... (5242880 bytes)\n Status: 500 " +
                                     "Internal Server Error\n URL: " + product.url() + "/commandcenter/api/Huge");
}

TEST_F(ApiClientTest, TransportFailuresAreRetriedFiveTimesWithBackoff) {
  product.Route("POST", "/commandcenter/api/login", LoginOk());
  // Queued replies go before the route: two dropped connections, then the body on the third
  // attempt.
  for (int i = 0; i < 2; ++i) product.Queue("GET", "/commandcenter/api/Flaky", {.drop = true});
  product.Route("GET", "/commandcenter/api/Flaky", {.body = "{}"});
  // Seven drops, because the product sees one request more than the six attempts, as explained
  // below.
  for (int i = 0; i < 7; ++i) product.Queue("GET", "/commandcenter/api/Down", {.drop = true});
  Start();
  auto client = Client();
  auto flaky = client->Request({.Method = "GET", .URL = "Flaky"});
  ASSERT_TRUE(flaky) << flaky.error().text();
  // One wait for each dropped attempt, starting at half a second and doubling.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500ms, 1000ms));

  auto down = client->Request({.Method = "GET", .URL = "Down"});
  ASSERT_FALSE(down);
  // Six attempts. The first went out on the connection Flaky left open; a kept connection that dies before any
  // reply byte has a read re-sent once on a fresh one, so the product sees one request more.
  EXPECT_EQ(product.Count("GET", "/commandcenter/api/Down"), 7u);
  // Sleeps() accumulates, so the first two entries belong to Flaky. Down adds five, one before
  // each retry, doubling from 500 ms to 8 s and staying below the 60 second limit.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500ms, 1000ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms));
  EXPECT_THAT(down.error().text(), HasSubstr("error while sending request: GET"));
  EXPECT_THAT(down.error().text(), ::testing::Not(HasSubstr("QSDK")));
}

}  // namespace
}  // namespace commvaultV1132::api
