#include "imports/druva/druvaV1/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "imports/druva/druvaV1/harness_test.h"

namespace druvaV1::api {
namespace {

using testsupport::druva::Product;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class ApiClientTest : public druvaV1::testkit::DruvaTest {
 protected:
  std::vector<testsupport::RecordedRequest> Tokens() const { return druva.Requests("/token"); }
  static PageCallback Ignore() {
    return [](const std::string&) -> utils::Result<DefaultPaginationResponse> { return DefaultPaginationResponse{}; };
  }
};

TEST_F(ApiClientTest, TokenIsAskedForWithTheFormAndBasicCredentialsThenSentAsBearer) {
  druva.Token("tok-abc");
  druva.server().Route("GET", "/x", {.body = "{}"});
  auto client = Client();
  auto body = client->Request({.Method = "GET", .URL = "/x", .Headers = Headers{{"Accept", "text/plain"}}});
  ASSERT_TRUE(body) << body.error().text();

  auto reqs = druva.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/token");
  EXPECT_EQ(reqs[0].body, "grant_type=client_credentials&scope=read");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // base64 of "druva-client:druva-secret"
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic ZHJ1dmEtY2xpZW50OmRydXZhLXNlY3JldA==");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok-abc");
  EXPECT_EQ(reqs[1].Header("Accept"), "application/json");  // replaces the caller's
  EXPECT_EQ(reqs[1].HeaderCount("Accept"), 1u);
}

TEST_F(ApiClientTest, TokenIsRenewedOnceItsExpirySecondHasPassed) {
  struct Case {
    std::string name;
    std::optional<int64_t> expiresIn;
    int64_t wantExpiresIn;  // from a fetch at second 1000
  } cases[] = {{"an hour", 3600, 4540}, {"a minute", 60, 1000}, {"absent", std::nullopt, 940}};
  druva.server().Route("GET", "/x", {.body = "{}"});
  for (const auto& c : cases) {
    nlohmann::json reply = {{"access_token", "first"}, {"token_type", "bearer"}};
    if (c.expiresIn) reply["expires_in"] = *c.expiresIn;
    druva.server().Queue("POST", "/token", {.body = reply.dump()});
    druva.server().Queue("POST", "/token", {.body = Product::TokenBody("second")});
    auto client = Client();
    druva.server().ClearRecords();
    clock.now = 1000;
    ASSERT_TRUE(client->Request({.Method = "GET", .URL = "/x"})) << c.name;
    EXPECT_EQ(client->CurrentToken().ExpiresIn, c.wantExpiresIn) << c.name;
    clock.now = c.wantExpiresIn;  // not yet before the current second: still good
    if (c.wantExpiresIn >= 1000) {
      ASSERT_TRUE(client->Request({.Method = "GET", .URL = "/x"})) << c.name;
      EXPECT_EQ(Tokens().size(), 1u) << c.name;
    }
    clock.now = std::max<int64_t>(c.wantExpiresIn + 1, 1000);
    ASSERT_TRUE(client->Request({.Method = "GET", .URL = "/x"})) << c.name;
    EXPECT_EQ(Tokens().size(), 2u) << c.name;
    EXPECT_EQ(druva.Requests().back().Header("Authorization"), "Bearer second") << c.name;
  }
}

TEST_F(ApiClientTest, TokenFailuresAreReportedWithoutRetryAndNothingElseIsSent) {
  struct Case {
    std::string name;
    testsupport::Fixture reply;
    std::vector<std::string> want, wantNot;
    std::optional<int> status;
  } cases[] = {
      {"refused", {.status = 401, .body = R"({"error":"invalid_client"})"},
       {"error message: invalid_client and error code: 401 Unauthorized"}, {}, 401},
      {"refusal that is no JSON", {.status = 500, .body = "<html>down</html>", .contentType = "text/html"},
       {"Debug Data", "down"}, {}, std::nullopt},
      // The reply holds the token: only its status and length are told.
      {"success that does not decode", {.body = R"({"access_token":"SECRET-T","expires_in":"soon"})"},
       {"status 200", "47 bytes"}, {"SECRET-T"}, 200},
      {"no reply at all", {.drop = true}, {"error while sending request"}, {}, std::nullopt},
      {"validity no clock can hold", {.body = R"({"access_token":"t","expires_in":9223372036854775807})"},
       {"token expires_in out of range"}, {}, std::nullopt},
  };
  druva.server().Route("GET", "/x", {.body = "{}"});
  for (const auto& c : cases) {
    druva.server().Queue("POST", "/token", c.reply);
    auto client = Client();
    druva.server().ClearRecords();
    auto r = client->Request({.Method = "GET", .URL = "/x"});
    ASSERT_FALSE(r) << c.name;
    for (const auto& w : c.want) EXPECT_THAT(r.error().text(), HasSubstr(w)) << c.name;
    for (const auto& w : c.wantNot) EXPECT_THAT(r.error().text(), Not(HasSubstr(w))) << c.name;
    if (c.status) {
      EXPECT_EQ(r.error().status(), c.status) << c.name;
    }
    EXPECT_EQ(druva.Requests().size(), 1u) << c.name << ": one token attempt, no request";
    EXPECT_TRUE(clock.Sleeps().empty()) << c.name;
  }
}

TEST_F(ApiClientTest, AStatusOtherThan200Or201IsARequestErrorNamingBodyStatusAndAddress) {
  druva.Token();
  druva.server().Route("GET", "/phoenix/x", {.status = 404, .body = R"({"message":"nope"})"});
  druva.server().Route("POST", "//token", {.body = Product::TokenBody("tok-1")});
  druva.server().Route("GET", "//phoenix/x", {.status = 503, .body = "busy", .contentType = "text/plain"});
  druva.server().Route("GET", "/made", {.status = 201, .body = "made"});
  auto client = Client();
  auto r = client->Request({.Method = "GET", .URL = "/phoenix/x", .QueryParams = Query{{"a", {"1"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "request error: {\"message\":\"nope\"}\n Status: 404 Not Found\n URL: " + druva.url() +
                                  "/phoenix/x");
  EXPECT_EQ(r.error().status(), 404);
  EXPECT_EQ(druva.Requests("/phoenix/x").size(), 1u);  // statuses are not retried

  // The base address is used as given: a trailing slash makes a double one.
  auto slash = GetApiClient({.ApiUrl = druva.url() + "/", .ClientId = "", .SecretKey = "", .OrganizationId = "7",
                             .Location = utils::Zone::UTC()});
  auto r2 = slash->Request({.Method = "GET", .URL = "/phoenix/x"});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "request error: busy\n Status: 503 Service Unavailable\n URL: " + druva.url() +
                                   "//phoenix/x");
  auto made = client->Request({.Method = "GET", .URL = "/made"});
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, "made");

  // A large refusal body is quoted cut, with its whole length.
  druva.server().Route("GET", "/big", {.status = 500, .body = std::string(1 << 20, 'x'), .contentType = "text/plain"});
  auto big = client->Request({.Method = "GET", .URL = "/big"});
  ASSERT_FALSE(big);
  EXPECT_LT(big.error().text().size(), 8192u);
  EXPECT_THAT(big.error().text(), ::testing::HasSubstr("(1048576 bytes)"));
  EXPECT_THAT(big.error().text(), ::testing::HasSubstr("Status: 500 Internal Server Error"));
}

TEST_F(ApiClientTest, ReadsShareOneKeptConnectionAndEveryTokenRequestGetsItsOwn) {
  druva.Token("tok-1", 0);  // expired at once: every request asks for a token first
  druva.server().Route("GET", "/x", {.body = "{}"});
  http::ForgetConnections();
  auto client = Client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Request({.Method = "GET", .URL = "/x"}));
  EXPECT_TRUE(testsupport::ReadsKeptLoginsAlone(
      druva.Requests(), [](const auto& r) { return r.path == "/token"; }, 3, 3));
}

TEST_F(ApiClientTest, TransportFailuresAreTriedAgainWithGrowingWaits) {
  druva.Token();
  druva.server().Queue("GET", "/x", {.drop = true});
  druva.server().Queue("GET", "/x", {.drop = true});
  druva.server().Route("GET", "/x", {.body = "ok"});
  auto client = Client();
  auto r = client->Request({.Method = "GET", .URL = "/x"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500ms, 1000ms));
}

TEST_F(ApiClientTest, PagesCarryPageTokenFromTheSecondOnWithOrWithoutAQuery) {
  druva.Token();
  druva.Pages("/list", "items", {"[1]", "[2]", "[3]"}, testsupport::druva::Q({{"k", "v"}}));
  druva.Pages("/bare", "items", {"[1]", "[2]"});
  auto client = Client();
  struct Case {
    std::string path;
    std::optional<Query> query;
    std::vector<std::string> wantQueries;
  } cases[] = {
      {"/list", Query{{"k", {"v"}}}, {"k=v", "k=v&pageToken=page-2", "k=v&pageToken=page-3"}},
      {"/bare", std::nullopt, {"", "pageToken=page-2"}},
  };
  for (const auto& c : cases) {
    druva.server().ClearRecords();
    std::vector<std::string> bodies;
    auto st = client->Paginate(c.path, c.query, [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
      bodies.push_back(body);
      return DefaultPaginationResponse{nlohmann::json::parse(body)["nextPageToken"].get<std::string>()};
    });
    ASSERT_TRUE(st) << c.path << ": " << st.error().text();
    std::vector<std::string> queries;
    for (const auto& r : druva.Requests(c.path)) queries.push_back(r.query);
    EXPECT_EQ(queries, c.wantQueries) << c.path;
    EXPECT_EQ(bodies.size(), c.wantQueries.size()) << c.path;
  }
}

TEST_F(ApiClientTest, AWalkEndsOnAnEmptyTokenFromTheCallbackAndFailsOnARepeatedToken) {
  druva.Token();
  druva.server().Route("GET", "/loop", {.body = R"({"nextPageToken":"again"})"});
  druva.Pages("/list", "items", {"[1]", "[2]", "[3]"});
  auto client = Client();

  int pages = 0;
  auto early = client->Paginate("/list", std::nullopt, [&](const std::string&) -> utils::Result<DefaultPaginationResponse> {
    ++pages;
    return DefaultPaginationResponse{};
  });
  ASSERT_TRUE(early);
  EXPECT_EQ(pages, 1);

  // A product handing the same token back would otherwise be walked for ever.
  auto loop = client->Paginate("/loop", std::nullopt, [&](const std::string&) -> utils::Result<DefaultPaginationResponse> {
    return DefaultPaginationResponse{"again"};
  });
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error().text(), HasSubstr("/loop"));
  EXPECT_THAT(loop.error().text(), HasSubstr("again"));
  EXPECT_EQ(druva.Requests("/loop").size(), 2u);

  auto failing = client->Paginate("/list", std::nullopt, [&](const std::string&) -> utils::Result<DefaultPaginationResponse> {
    return utils::Failf("page is bad");
  });
  ASSERT_FALSE(failing);
  EXPECT_THAT(failing.error().text(), HasSubstr("page is bad"));
  EXPECT_THAT(failing.error().text(), HasSubstr("client.cpp"));
}

TEST_F(ApiClientTest, DatesBetweenTextsAndUnixSeconds) {
  auto client = GetApiClient({.ApiUrl = "", .ClientId = "", .SecretKey = "", .OrganizationId = "",
                              .Location = utils::Zone::Fixed(7200)});
  struct In {
    std::string text;
    std::optional<int64_t> want;
  } ins[] = {{"2024-05-01T00:00:00Z", 1714521600}, {"2024-05-01T02:00:00+02:00", 1714521600},
             {"2024-05-01T00:00:00.987Z", 1714521600}, {"2024-05-01T00:00:00", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : ins) {
    for (bool inLocation : {false, true}) {
      auto got = client->ConvertApiDateToTimestamp(c.text, inLocation);
      if (c.want) {
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, *c.want) << c.text;
      } else {
        ASSERT_FALSE(got) << c.text;
        EXPECT_THAT(got.error().text(), HasSubstr("Debug Data")) << c.text;
      }
    }
  }

  struct Out {
    const char* tz;
    int64_t unix;
    std::string want;
  } outs[] = {{"UTC", 1714521600, "2024-05-01T00:00:00Z"}, {"Etc/GMT-2", 1714521600, "2024-05-01T02:00:00+02:00"},
              {"UTC", 0, ""}, {"Etc/GMT-2", 0, ""}};
  for (const auto& c : outs) {
    druvaV1::testkit::ScopedTZ tz(c.tz);
    EXPECT_EQ(ConvertTimestampToApiDate(c.unix), c.want) << c.tz << " " << c.unix;
  }
}

}  // namespace
}  // namespace druvaV1::api
