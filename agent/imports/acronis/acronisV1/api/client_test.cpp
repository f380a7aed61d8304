#include "imports/acronis/acronisV1/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/acronis/product.h"
#include "support/imports/kit.h"

namespace acronisV1::api {
namespace {

using ::testing::HasSubstr;
using testsupport::acronis::Page;

class AcronisClient : public testsupport::ImporterTest {
 protected:
  std::shared_ptr<ApiClient> Client() { return GetApiClient({p.url(), "client-7", "s3cr:et", {}}); }
  size_t Tokens() { return p.server().Count("POST", "/api/2/idp/token"); }
  testsupport::FakeClock clock{1714550400};
  testsupport::acronis::Product p;
};

TEST_F(AcronisClient, TokenIsFetchedOnceAndRenewedAMinuteBeforeItsExpiry) {
  p.server().Queue("POST", "/api/2/idp/token",
                   {.body = R"({"access_token":"short","token_type":"bearer","expires_on":1714550430})"});
  p.server().Route("GET", "/api/x", {.body = "{}"});
  p.Start();
  auto c = Client();
  ASSERT_TRUE(c->Request({.Method = "GET", .URL = "/api/x"}));
  // Expiring 30 s from now counts as expired already: the next request renews.
  ASSERT_TRUE(c->Request({.Method = "GET", .URL = "/api/x"}));
  ASSERT_TRUE(c->Request({.Method = "GET", .URL = "/api/x"}));
  EXPECT_EQ(Tokens(), 2u);
  auto reqs = p.server().Requests();
  EXPECT_EQ(reqs[0].body, "grant_type=client_credentials");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic Y2xpZW50LTc6czNjcjpldA==");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer short");
  EXPECT_EQ(reqs[1].Header("Accept"), "application/json");
  EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer tok-1");
}

TEST_F(AcronisClient, TokenRefusalsAndUnreadableTokenReplies) {
  struct Case {
    const char* name;
    testsupport::Fixture reply;
    std::string want;
  } cases[] = {
      {"refused", {.status = 401, .body = R"({"error":"unauthorized_client","reason":"Bad credentials"})"},
       "error message: Bad credentials, error code: unauthorized_client and status: 401 Unauthorized"},
      {"token reply not JSON", {.status = 200, .body = R"({"access_token":"secret-tok")"},
       "token reply could not be read (status 200, 28 bytes)"},
  };
  p.server().Route("GET", "/api/x", {.body = "{}"});
  p.Start();
  for (const auto& c : cases) {
    p.server().Queue("POST", "/api/2/idp/token", c.reply);
    auto res = Client()->Request({.Method = "GET", .URL = "/api/x"});
    ASSERT_FALSE(res) << c.name;
    EXPECT_THAT(res.error().text(), HasSubstr(c.want)) << c.name;
    EXPECT_THAT(res.error().text(), ::testing::Not(HasSubstr("secret-tok"))) << c.name;
  }
  EXPECT_EQ(p.server().Count("GET", "/api/x"), 0u);
}

TEST_F(AcronisClient, FailedTokenExchangeIsNotTriedAgainButRequestsAre) {
  p.server().Queue("POST", "/api/2/idp/token", {.drop = true});
  p.server().Queue("GET", "/api/x", {.drop = true});
  p.server().Route("GET", "/api/x", {.status = 500, .body = "backend down"});
  p.Start();
  auto c = Client();
  auto first = c->Request({.Method = "GET", .URL = "/api/x"});
  ASSERT_FALSE(first);
  EXPECT_EQ(Tokens(), 1u);
  EXPECT_TRUE(clock.Sleeps().empty());

  std::string failed;
  auto second = c->Request({.Method = "GET", .URL = "/api/x"}, &failed);
  ASSERT_FALSE(second);
  EXPECT_EQ(Tokens(), 2u);
  EXPECT_EQ(p.server().Count("GET", "/api/x"), 2u);  // a drop, then the 500 after one retry
  EXPECT_EQ(second.error().text(), "request error: backend down\n Status: 500 Internal Server Error\n URL: " +
                                       p.url() + "/api/x");
  EXPECT_EQ(second.error().status(), 500);
  EXPECT_EQ(failed, "backend down");
}

TEST_F(AcronisClient, CursorPaging) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;  // cursor asked ("" first) -> body
    std::vector<std::string> wantQueries;
    const char* wantError;
  } cases[] = {
      {"no cursor", {{"", Page({"1"})}}, {"limit=50&state=completed"}, ""},
      {"null cursor", {{"", Page({"1"}, "null")}}, {"limit=50&state=completed"}, ""},
      {"second page carries after and limit only",
       {{"", Page({"1"}, "c2")}, {"c2", Page({"2"})}}, {"limit=50&state=completed", "after=c2&limit=50"}, ""},
      {"empty cursor", {{"", R"({"items":[1],"paging":{"cursors":{"after":""}}})"}}, {"limit=50&state=completed"},
       "cursor is empty"},
      {"repeated cursor", {{"", Page({"1"}, "c2")}, {"c2", Page({"2"}, "c2")}},
       {"limit=50&state=completed", "after=c2&limit=50"}, "cursor c2 came round again"},
  };
  p.Start();
  for (const auto& c : cases) {
    p.server().ClearRecords();
    for (const auto& [cursor, body] : c.pages) {
      p.server().Route("GET", "/api/list", {.body = body}, cursor.empty() ? "limit=50&state=completed" : "after=" + cursor + "&limit=50");
    }
    Query q{{"limit", {"50"}}, {"state", {"completed"}}};
    int pages = 0;
    auto st = Client()->Paginate("/api/list", q, [&](const std::string& body) -> utils::Result<DefaultPaginationResponse> {
      ++pages;
      auto j = utils::json::Parse(body);
      DefaultPaginationResponse r;
      if (auto rc = ReadCursor(*j, r); !rc) return utils::Fail(rc.error());
      return r;
    });
    std::vector<std::string> got;
    for (const auto& r : p.server().Requests())
      if (r.path == "/api/list") got.push_back(r.query);
    EXPECT_EQ(got, c.wantQueries) << c.name;
    if (*c.wantError) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_THAT(st.error().text(), HasSubstr(c.wantError)) << c.name;
    } else {
      EXPECT_TRUE(st) << c.name << st.error().text();
    }
  }
}

TEST_F(AcronisClient, TransportFailuresAreTriedSixTimesInAll) {
  p.server().Route("GET", "/api/x", {.drop = true});
  p.Start();
  auto res = Client()->Request({.Method = "GET", .URL = "/api/x"});
  ASSERT_FALSE(res);
  EXPECT_EQ(p.server().Count("GET", "/api/x"), 6u);
  EXPECT_THAT(res.error().text(), ::testing::StartsWith("error while sending request: GET "));
}

}  // namespace
}  // namespace acronisV1::api
