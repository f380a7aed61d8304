#include "imports/azureBackup/azureBackupV1/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/azureBackup/product.h"
#include "support/imports/kit.h"

namespace azureBackupV1::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testsupport::azureBackup;
using std::chrono::milliseconds;

class AzureClient : public testsupport::ImporterTest {
 protected:
  AzureBackupClient Client() {
    return AzureBackupClient({.SubscriptionId = Subscription, .DirectoryId = Directory, .ClientId = "cid",
                              .ClientSecret = "s3cr:et&x", .Addresses = {p.url(), p.url()}});
  }
  // The address getResourceGroups asks for first, for tests that call request directly.
  std::string Groups() { return p.url() + Sub + "/resourceGroups?api-version=2024-08-01"; }
  testsupport::FakeClock clock{1727776800};
  Product p;
};

TEST_F(AzureClient, TokenFormAndBearer) {
  p.Start();
  auto c = Client();
  ASSERT_TRUE(c.MakeRequestLogin());
  ASSERT_TRUE(c.request(Groups(), std::nullopt));
  auto reqs = p.server().Requests();
  // Two requests in total: the token from the login serves the GET, with no second token request.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, TokenPath);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The fields are in alphabetical order because the body is a std::map. An unescaped '&' would
  // split the secret into two fields.
  EXPECT_EQ(reqs[0].body, "client_id=cid&client_secret=s3cr%3Aet%26x&grant_type=client_credentials&scope=" +
                              http::QueryEscape(p.url() + "/.default"));
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[1].target, std::string(Sub) + "/resourceGroups?api-version=2024-08-01");
}

TEST_F(AzureClient, TokenRefusalsAndUnreadableReplies) {
  struct Case {
    const char* name;
    testsupport::Fixture reply;
    std::string want;
    // The status the error must carry. An unreadable refusal has none, although the server
    // answered 500.
    std::optional<int> status;
  } cases[] = {
      {"refused",
       {.status = 401, .body = R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret"})"},
       "error message: AADSTS7000215: Invalid client secret and error: invalid_client", 401},
      {"token reply not JSON", {.status = 200, .body = R"({"access_token":"secret-tok")"},
       "token reply could not be read (status 200, 28 bytes)", 200},
      {"token reply of another shape", {.status = 200, .body = R"({"access_token":"secret-tok","expires_in":"soon"})"},
       "token reply could not be read (status 200, 49 bytes)", 200},
      {"refusal not JSON", {.status = 500, .body = "<html>down</html>"}, "Debug Data:\n\"\\u003chtml\\u003edown",
       std::nullopt},
      {"no reply", {.drop = true}, "error while sending request: ", std::nullopt},
  };
  p.Start();
  for (const auto& c : cases) {
    // Served once, ahead of the normal token route, so each case meets its own reply.
    p.server().Queue("POST", TokenPath, c.reply);
    auto st = Client().MakeRequestLogin();
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
    // Two of the replies do contain this token. Their errors may give the size alone: the cut-off
    // body {"access_token":"secret-tok" counts 28 bytes.
    EXPECT_THAT(st.error().text(), Not(HasSubstr("secret-tok"))) << c.name;
    EXPECT_EQ(st.error().status(), c.status) << c.name;
  }
  // Sent once each: a token request is never tried again.
  EXPECT_EQ(p.Tokens(), std::size(cases));
  // A failed login must not be followed by a call to Resource Manager.
  EXPECT_EQ(p.Count(std::string(Sub) + "/resourceGroups"), 0u);
}

TEST_F(AzureClient, TokenIsRenewedAMinuteBeforeItExpires) {
  struct Case {
    int64_t expiresIn;
    std::vector<int64_t> callsAt;  // seconds after the login
    // Token requests in total, including the explicit login.
    size_t tokens;
  } cases[] = {
      {3600, {0, 3539}, 1},
      {3600, {0, 3541, 3541}, 2},
      {60, {0, 0, 0}, 4},
      {30, {0, 0}, 3},
  };
  p.Start();
  // With 3600 the token is due 3540 s after the login: a call at 3539 reuses it, while at 3541 the
  // first call renews and the second uses the new one, making 2. With 60 it is due at once, so the
  // login and three calls make 4. With 30 it is overdue from the start, so the login and two calls
  // make 3.
  for (const auto& c : cases) {
    p.server().ClearRecords();
    p.server().Route("POST", TokenPath, {.body = Token("tok-1", c.expiresIn)});
    // Set back before the login, because the renewal time is computed from the clock at that
    // moment.
    clock.now = 1727776800;
    auto client = Client();
    ASSERT_TRUE(client.MakeRequestLogin());
    for (int64_t at : c.callsAt) {
      clock.now = 1727776800 + at;
      ASSERT_TRUE(client.request(Groups(), std::nullopt));
    }
    EXPECT_EQ(p.Tokens(), c.tokens) << c.expiresIn;
  }
}

TEST_F(AzureClient, RequestErrors) {
  p.server().Route("GET", std::string(Sub) + "/resourceGroups",
                   {.status = 404, .body = R"({"error":{"code":"SubscriptionNotFound"}})"});
  p.Start();
  auto c = Client();
  auto res = c.request(Groups(), std::nullopt);
  ASSERT_FALSE(res);
  // Compared in full, since the layout of body, status and URL is part of what is checked.
  EXPECT_EQ(res.error().text(), R"(request error: {"error":{"code":"SubscriptionNotFound"}})"
                                "\n Status: 404 Not Found\n URL: " + Groups());
  EXPECT_EQ(res.error().status(), 404);
  // Query parameters that travel apart are not part of the text.
  auto listed = c.request(p.url() + Sub + "/resourceGroups", Query{{"$filter", {"x eq 'y'"}}});
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().text(), Not(HasSubstr("filter")));
  // A long body is quoted in part.
  p.server().Route("GET", std::string(Sub) + "/resourceGroups/big", {.status = 500, .body = std::string(10000, 'x')});
  auto big = c.request(p.url() + Sub + "/resourceGroups/big", std::nullopt);
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().text(), HasSubstr("... (10000 bytes)\n Status: 500 Internal Server Error"));
  // The quoted body may take up to 4096 characters, and 200 more are allowed for the size note,
  // status and URL.
  EXPECT_LT(big.error().text().size(), 4096u + 200u);
  // None of these replies had a Retry-After header, so not even the 500 led to a wait.
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(AzureClient, RetryAfter) {
  const std::string path = std::string(Sub) + "/resourceGroups";
  struct Case {
    const char* name;
    // Served first, one per request; once they are used up, the route answers "final".
    std::vector<testsupport::Fixture> queued;
    // The waits in order. A wait of zero leaves no entry: "-10" on the 503 reply repeats at once,
    // so that case shows just the 15 s of the "5" before it.
    std::vector<milliseconds> sleeps;
    std::string want;  // "" success with body "final"
    size_t requests;
  } cases[] = {
      {"zero on a 200 reply: repeated 10 s later",
       {{.status = 200, .body = "first", .headers = {{"Retry-After", "0"}}}}, {milliseconds(10000)}, "", 2},
      {"on a 429 reply",
       {{.status = 429, .body = "busy", .headers = {{"Retry-After", "5"}}},
        {.status = 503, .body = "busy", .headers = {{"Retry-After", "-10"}}}},
       {milliseconds(15000)}, "", 3},
      {"a date", {{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}}, {},
       "invalid Retry-After header: \"Wed, 21 Oct 2015 07:28:00 GMT\"", 1},
      {"too large", {{.status = 429, .headers = {{"Retry-After", "9223372036854775807"}}}}, {},
       "invalid Retry-After header: ", 1},
      {"on every reply",
       std::vector<testsupport::Fixture>(7, {.status = 429, .body = "busy", .headers = {{"Retry-After", "1"}}}),
       std::vector<milliseconds>(5, milliseconds(11000)),
       "request error: still asked to retry after 5 repeats\n Status: 429 Too Many Requests\n Retry-After: 1\n URL: ",
       6},
  };
  p.server().Route("GET", path, {.body = "final"});
  p.Start();
  for (const auto& c : cases) {
    // Records and sleeps are cleared so that the counts below belong to one case.
    p.server().ClearRecords();
    clock.ClearSleeps();
    for (const auto& f : c.queued) p.server().Queue("GET", path, f);
    // A new client has no token, so request also covers logging in on first use.
    auto c2 = Client();
    auto res = c2.request(Groups(), std::nullopt);
    if (c.want.empty()) {
      ASSERT_TRUE(res) << c.name << ": " << res.error().text();
      EXPECT_EQ(*res, "final") << c.name;
    } else {
      ASSERT_FALSE(res) << c.name;
      EXPECT_THAT(res.error().text(), HasSubstr(c.want)) << c.name;
    }
    EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.name;
    // The last case queues seven replies but sends six requests: five waits of 1 + 10 = 11 s, then
    // the sixth reply hits the limit. The seventh would otherwise spill over into whatever asks
    // next.
    EXPECT_EQ(p.Count(path), c.requests) << c.name;
    // Drain what a failing case left queued.
    for (size_t i = c.requests; i < c.queued.size(); ++i) (void)c2.request(Groups(), std::nullopt);
  }
}

TEST_F(AzureClient, ListsAreFollowedThroughTheirNextLinks) {
  const std::string path = std::string(Sub) + "/resourceGroups";
  p.Start();
  // The links contain the query in escaped form, and the routes below expect it back unchanged.
  const std::string page2 = p.url() + path + "?api-version=2024-08-01&%24skiptoken=two";
  const std::string page3 = p.url() + path + "?api-version=2024-08-01&%24skiptoken=three";
  p.server().Route("GET", path, {.body = List(Names({"rg-1", "rg-2"}), page2)}, "api-version=2024-08-01");
  // The middle page has no items but does have a next link, so a walk that stopped on an empty
  // page would miss rg-3.
  p.server().Route("GET", path, {.body = List({}, page3)}, "api-version=2024-08-01&%24skiptoken=two");
  p.server().Route("GET", path, {.body = List(Names({"rg-3"}))}, "api-version=2024-08-01&%24skiptoken=three");
  auto c = Client();
  ASSERT_TRUE(c.MakeRequestLogin());
  auto st = c.getResourceGroups();
  ASSERT_TRUE(st) << st.error().text();
  std::vector<std::string> groups;
  for (const auto& [g, v] : c.tree()) groups.push_back(g);
  EXPECT_THAT(groups, ElementsAre("rg-1", "rg-2", "rg-3"));
  EXPECT_EQ(p.Count(path), 3u);
  // Three pages make two pauses, as the first page is fetched without one.
  EXPECT_EQ(clock.Sleeps(), (std::vector<milliseconds>{milliseconds(200), milliseconds(200)}));
  // Followed links need the bearer header just as the first address does.
  for (const auto& r : p.server().Requests())
    if (r.path == path) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
    }
}

TEST_F(AzureClient, NextLinksThatLeaveResourceManagerOrComeRoundAgainAreRefused) {
  const std::string path = std::string(Sub) + "/resourceGroups";
  p.Start();
  struct Case {
    const char* name;
    std::string next;
    const char* want;
  } cases[] = {
      {"another port", "https://127.0.0.1:1" + path + "?page=2", "leaves"},
      {"another scheme", "http://127.0.0.1:" + std::to_string(p.server().port()) + path + "?page=2", "leaves"},
      {"another host", "https://localhost:" + std::to_string(p.server().port()) + path + "?page=2", "leaves"},
      {"the same link again", p.url() + path + "?api-version=2024-08-01&page=2", "came round again"},
  };
  for (const auto& c : cases) {
    p.server().ClearRecords();
    p.server().Route("GET", path, {.body = List(Names({"rg-1"}), c.next)}, "api-version=2024-08-01");
    // Page 2 names itself as the next page, so in the last case the walk would go on for ever if
    // repeated links were not refused.
    p.server().Route("GET", path, {.body = List(Names({"rg-2"}), c.next)}, "api-version=2024-08-01&page=2");
    auto client = Client();
    ASSERT_TRUE(client.MakeRequestLogin());
    auto st = client.getResourceGroups();
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
    // Two requests cover the last case: the first page, then page 2, whose link has already been
    // followed.
    EXPECT_LE(p.Count(path), 2u) << c.name;
  }
}

TEST_F(AzureClient, NamesFromRepliesAreEscapedInPaths) {
  // Unescaped, the blank, slashes and dots of the group name would change the path, and the '?'
  // and '#' of the vault name would cut it short.
  p.Groups({"rg one/../x"});
  // The route is given as a decoded path, while the targets compared below are the raw text of the
  // request.
  p.server().Route("GET", std::string(Sub) + "/resourceGroups/rg one/../x/providers/Microsoft.RecoveryServices/vaults",
                   {.body = List(Names({"v?1#"}))});
  p.Start();
  auto c = Client();
  ASSERT_TRUE(c.MakeRequestLogin());
  ASSERT_TRUE(c.getResourceGroups());
  (void)c.getVaults();
  (void)c.GetPolicies();
  // The results of the two calls above are ignored, since paths below the vault have no route of
  // their own here. What counts is the address that was asked for.
  std::vector<std::string> targets;
  for (const auto& r : p.server().Requests())
    if (r.method == "GET" && r.path != std::string(Sub) + "/resourceGroups") targets.push_back(r.target);
  // Asserted because the checks below index the first two entries: the vault list and the first
  // list below the vault.
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets[0], std::string(Sub) +
                            "/resourceGroups/rg%20one%2F..%2Fx/providers/Microsoft.RecoveryServices/vaults"
                            "?api-version=2024-10-01");
  EXPECT_EQ(targets[1], std::string(Sub) +
                            "/resourceGroups/rg%20one%2F..%2Fx/providers/Microsoft.RecoveryServices/vaults/"
                            "v%3F1%23/backupProtectedItems?api-version=2024-10-01");
}

TEST(AzureEndpoints, PublicUnlessATestReplacesThem) {
  struct Case {
    const char* login;
    const char* management;
    const char* wantLogin;
    const char* wantManagement;
  } cases[] = {
      {nullptr, nullptr, "https://login.microsoftonline.com", "https://management.azure.com"},
      {"", "", "https://login.microsoftonline.com", "https://management.azure.com"},
      {"https://127.0.0.1:9/", "https://127.0.0.1:8//", "https://127.0.0.1:9", "https://127.0.0.1:8/"},
      {"https://127.0.0.1:9", nullptr, "https://127.0.0.1:9", "https://management.azure.com"},
  };
  // The cases build on one another: the last passes null for management after the third replaced
  // it, so the public address has to come back. The third also shows that one of two trailing
  // slashes stays.
  for (const auto& c : cases) {
    SetEndpointsForTest(c.login, c.management);
    EXPECT_EQ(CurrentEndpoints().Login, c.wantLogin);
    EXPECT_EQ(CurrentEndpoints().Management, c.wantManagement);
    // A Config built now takes the current address through its default member value.
    EXPECT_EQ(Config{}.Addresses.Management, c.wantManagement);
  }
  // Puts the public addresses back, so tests that run later in this process do not see the
  // replaced ones.
  SetEndpointsForTest(nullptr, nullptr);
}

}  // namespace
}  // namespace azureBackupV1::api
