#include "http/rest.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/http/product_server.h"
#include "utils/times.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Fixture;
using testsupport::ProductServer;
using testsupport::TrustTestCA;

// Waits are recorded instead of slept.
class RecordSleeps {
 public:
  RecordSleeps() : saved_(utils::DefaultClock().sleep) {
    utils::DefaultClock().sleep = [this](std::chrono::milliseconds d) { waits.push_back(d.count()); };
  }
  ~RecordSleeps() { utils::DefaultClock().sleep = saved_; }
  std::vector<int64_t> waits;

 private:
  std::function<void(std::chrono::milliseconds)> saved_;
};

TEST(RestBuild, UrlQueryAndBody) {
  using Q = std::map<std::string, std::vector<std::string>>;
  using B = std::map<std::string, utils::json::Json>;
  using H = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    http::RequestConfig cfg;
    std::string url;
    std::optional<std::string> body;
  };
  const std::string base = "https://host:8443/api/v1/items";
  std::vector<Case> cases = {
      {"form body when Content-Type is exactly the form type",
       {.Method = "POST", .URL = base, .Body = B{{"scope", "read"}, {"grant_type", "client_credentials"}},
        .Headers = H{{"Content-Type", "application/x-www-form-urlencoded"}}},
       base, "grant_type=client_credentials&scope=read"},
      {"JSON body otherwise, keys sorted, values keep their types",
       {.Method = "POST", .URL = base, .Body = B{{"scope", "read"}, {"grant_type", "client_credentials"}, {"timeout", 60}}},
       base, R"({"grant_type":"client_credentials","scope":"read","timeout":60})"},
      {"lower-case content-type does not switch to form",
       {.Method = "POST", .URL = base, .Body = B{{"a", "b"}}, .Headers = H{{"content-type", "application/x-www-form-urlencoded"}}},
       base, R"({"a":"b"})"},
      {"form values in their text form and escaped",
       {.Method = "POST", .URL = base, .Body = B{{"n", 5}, {"t", true}, {"s", "a b&c"}},
        .Headers = H{{"Content-Type", "application/x-www-form-urlencoded"}}},
       base, "n=5&s=a+b%26c&t=true"},
      {"query joined to the URL's own",
       {.Method = "GET", .URL = base + "?a=1", .QueryParams = Q{{"b", {"2"}}, {"a", {"3"}}}}, base + "?a=1&a=3&b=2", std::nullopt},
      {"query becomes the query of a URL without one",
       {.Method = "GET", .URL = base, .QueryParams = Q{{"q", {"x y", "z"}}}}, base + "?q=x+y&q=z", std::nullopt},
      {"present but empty query leaves a trailing &",
       {.Method = "GET", .URL = base + "?a=1", .QueryParams = Q{}}, base + "?a=1&", std::nullopt},
      {"absent query keeps the URL's own",
       {.Method = "GET", .URL = base + "?a=1&z=0"}, base + "?a=1&z=0", std::nullopt},
      {"blanks in the path and the URL's own query are sent escaped",
       {.Method = "GET", .URL = "https://host:8443/api/v1/job history/a b?name=x y"},
       "https://host:8443/api/v1/job%20history/a%20b?name=x%20y", std::nullopt},
      {"a blank in the path beside added query parameters",
       {.Method = "GET", .URL = "https://host/api/my items", .QueryParams = Q{{"q", {"x y"}}}},
       "https://host/api/my%20items?q=x+y", std::nullopt},
      {"fragment stays after the query",
       {.Method = "GET", .URL = base + "#frag", .QueryParams = Q{{"a", {"1"}}}}, base + "?a=1#frag", std::nullopt},
  };
  for (const auto& c : cases) {
    auto req = http::BuildRequest(c.cfg);
    ASSERT_TRUE(req) << c.name << ": " << req.error().text();
    EXPECT_EQ(req->url, c.url) << c.name;
    EXPECT_EQ(req->body, c.body) << c.name;
    EXPECT_EQ(req->method, c.cfg.Method) << c.name;
  }

  for (const char* badURL : {"://no-scheme", "https://bad host/x", "ht tps://host/x"}) {
    auto bad = http::BuildRequest({.Method = "GET", .URL = badURL});
    ASSERT_FALSE(bad) << badURL;
    EXPECT_TRUE(bad.error().text().starts_with("error while creating url: ")) << bad.error().text();
  }
  auto badHeader = http::BuildRequest({.Method = "GET", .URL = base, .Headers = H{{"X-Key", "v\r\nInjected: 1"}}});
  ASSERT_FALSE(badHeader);
  EXPECT_TRUE(badHeader.error().text().starts_with("error while creating request: ")) << badHeader.error().text();
  EXPECT_EQ(badHeader.error().text().find("Injected"), std::string::npos);
}

TEST(RestBuild, HeadersCanonicalAndMerged) {
  auto req = http::BuildRequest({.Method = "GET", .URL = "https://h/",
                                 .Headers = std::map<std::string, std::string>{
                                     {"accept", "application/json"}, {"ACCEPT", "text/plain"}, {"authtoken", "t"}}});
  ASSERT_TRUE(req);
  http::HeaderList want = {{"Accept", "text/plain"}, {"Accept", "application/json"}, {"Authtoken", "t"}};
  EXPECT_EQ(req->headers, want);
}

// A blank in a path is taken and goes out as %20; the server sees the path it stands for.
TEST(RestDo, BlankInThePathIsSentEscaped) {
  TrustTestCA trust;
  ProductServer product;
  product.Route("GET", "/jobs/daily full", {.body = "{}"});
  product.Start();
  auto res = http::GetHttpClient({.Method = "GET", .URL = product.url() + "/jobs/daily full?note=a b",
                                  .QueryParams = std::map<std::string, std::vector<std::string>>{{"q", {"c d"}}}})
                 ->Do();
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  auto reqs = product.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/jobs/daily%20full?note=a%20b&q=c+d");
  EXPECT_EQ(reqs[0].path, "/jobs/daily full");
}

TEST(RestDo, SendsExactlyTheDescribedRequest) {
  TrustTestCA trust;
  ProductServer product;
  product.Route("POST", "/oauth/token", {.body = R"({"access_token":"x"})"});
  product.Route("PUT", "/items/7", {.status = 204});
  product.Start();

  auto form = http::GetHttpClient({.Method = "POST", .URL = product.url() + "/oauth/token",
                                   .Body = std::map<std::string, utils::json::Json>{{"grant_type", "client_credentials"}, {"scope", "read"}},
                                   .Headers = std::map<std::string, std::string>{
                                       {"Content-Type", "application/x-www-form-urlencoded"}, {"x-api-key", "k"}}})
                  ->Do();
  ASSERT_TRUE(form) << form.error().text();
  EXPECT_EQ(form->status, 200);
  EXPECT_EQ(form->body, R"({"access_token":"x"})");

  auto json = http::GetHttpClient({.Method = "PUT", .URL = product.url() + "/items/7?v=1",
                                   .QueryParams = std::map<std::string, std::vector<std::string>>{{"b", {"2"}}},
                                   .Body = std::map<std::string, utils::json::Json>{{"z", 1}, {"a", "x"}}})
                  ->Do();
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_EQ(json->status, 204);

  auto reqs = product.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "grant_type=client_credentials&scope=read");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].Header("X-Api-Key"), "k");
  bool canonical = false;
  for (const auto& [k, v] : reqs[0].headers) canonical |= k == "X-Api-Key";
  EXPECT_TRUE(canonical) << "header names go out canonical";
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].query, "v=1&b=2");
  EXPECT_EQ(reqs[1].body, R"({"a":"x","z":1})");
  EXPECT_EQ(reqs[1].HeaderCount("Content-Type"), 0u) << "no content type is set for a JSON body";
  EXPECT_EQ(reqs[1].HeaderCount("Accept"), 0u);
}

TEST(RestDo, RepliesOfAnyStatusComeBackAtOnce) {
  TrustTestCA trust;
  RecordSleeps sleeps;
  ProductServer product;
  product.Route("GET", "/busy", {.status = 500, .body = "{\"message\":\"boom\"}"});
  product.Route("GET", "/slow-down", {.status = 429});
  product.Start();
  for (const char* path : {"/busy", "/slow-down"}) {
    auto res = http::GetHttpClient({.Method = "GET", .URL = product.url() + path, .Retries = 5})->Do();
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(product.Count("GET", path), 1u) << path;
  }
  EXPECT_TRUE(sleeps.waits.empty());
}

TEST(RestDo, TransportFailuresAreRetriedWithBackOff) {
  TrustTestCA trust;
  ProductServer product;
  product.Queue("POST", "/flaky", {.drop = true});
  product.Queue("POST", "/flaky", {.drop = true});
  product.Route("POST", "/flaky", {.body = "{}"});
  product.Route("GET", "/dead", {.drop = true});
  product.Start();
  {
    RecordSleeps sleeps;
    auto res = http::GetHttpClient({.Method = "POST", .URL = product.url() + "/flaky", .Body = std::map<std::string, utils::json::Json>{{"k", "v"}},
                                    .Retries = 5, .RetryWaitMax = 60s})->Do();
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(sleeps.waits, (std::vector<int64_t>{500, 1000}));
    auto reqs = product.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const auto& r : reqs) EXPECT_EQ(r.body, R"({"k":"v"})") << "every attempt carries the whole body";
  }
  {
    RecordSleeps sleeps;
    auto res = http::GetHttpClient({.Method = "GET", .URL = product.url() + "/dead", .Retries = 3,
                                    .RetryWaitMin = 2s, .RetryWaitMax = 5s})->Do();
    ASSERT_FALSE(res);
    EXPECT_EQ(sleeps.waits, (std::vector<int64_t>{2000, 4000, 5000}));
    EXPECT_EQ(product.Count("GET", "/dead"), 4u);
    EXPECT_TRUE(res.error().text().starts_with("error while sending request: GET " + product.url() + "/dead. Error: "))
        << res.error().text();
    EXPECT_TRUE(res.error().is(utils::ErrorKind::Transport));
  }
  {
    RecordSleeps sleeps;
    int port = product.port();
    product.Stop();
    auto res = http::GetHttpClient({.Method = "GET", .URL = "https://127.0.0.1:" + std::to_string(port) + "/x"})->Do();
    ASSERT_FALSE(res);
    EXPECT_TRUE(sleeps.waits.empty()) << "Retries 0: one attempt, no wait";
  }
}

TEST(RestDo, RetryWaits) {
  struct Case {
    std::chrono::nanoseconds min, max;
    std::vector<int64_t> want;
  };
  for (const auto& c : std::vector<Case>{{0ns, 0ns, {500, 1000, 2000, 4000, 8000, 16000}},
                                         {0ns, 60s, {500, 1000, 2000, 4000, 8000, 16000}},
                                         {2s, 5s, {2000, 4000, 5000, 5000}},
                                         {1500us, 0ns, {1, 2, 4}},
                                         {100ms, 500us, {100, 200, 400}}}) {
    std::vector<int64_t> got;
    for (size_t k = 0; k < c.want.size(); ++k) got.push_back(http::RetryWait(static_cast<int>(k), c.min, c.max).count());
    EXPECT_EQ(got, c.want) << c.min.count() << "/" << c.max.count();
  }
  EXPECT_EQ(http::RetryWait(80, 0ns, 0ns).count(), std::numeric_limits<int64_t>::max()) << "no overflow";
}

TEST(RestDo, EveryAttemptIsBoundedAndVerified) {
  EXPECT_EQ(http::AttemptTimeout, 60s);
  ProductServer product;
  product.Route("GET", "/late", {.body = "{}", .delay = 700ms});
  product.Route("GET", "/ok", {.body = "{}"});
  product.Start();
  {
    // No trust in the test CA: certificate checks fail whatever UseSSL says, on every attempt.
    RecordSleeps sleeps;
    auto res = http::GetHttpClient({.Method = "GET", .URL = product.url() + "/ok", .UseSSL = false, .Retries = 2})->Do();
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().is(utils::ErrorKind::Transport)) << res.error().text();
    EXPECT_EQ(sleeps.waits.size(), 2u);
    EXPECT_EQ(product.Count("GET", "/ok"), 0u) << "no request passes an unverified handshake";
  }
  TrustTestCA trust;
  RecordSleeps sleeps;
  http::HttpClient client({.Method = "GET", .URL = product.url() + "/late", .Retries = 1}, 250ms);
  auto res = client.Do();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(utils::ErrorKind::Timeout)) << res.error().text();
  EXPECT_EQ(sleeps.waits, (std::vector<int64_t>{500}));
}

TEST(RestDo, SendingErrorShowsNoSecrets) {
  RecordSleeps sleeps;
  auto res = http::GetHttpClient({.Method = "POST", .URL = "https://user:pa55@127.0.0.1:1/login?apikey=k3y",
                                  .QueryParams = std::map<std::string, std::vector<std::string>>{{"token", {"t0ken"}}},
                                  .Body = std::map<std::string, utils::json::Json>{{"password", "hunter2"}},
                                  .Headers = std::map<std::string, std::string>{{"Authorization", "Bearer b3arer"}}})
                 ->Do();
  ASSERT_FALSE(res);
  const std::string text = res.error().text();
  EXPECT_TRUE(text.starts_with("error while sending request: POST ")) << text;
  for (const char* secret : {"pa55", "k3y", "t0ken", "hunter2", "b3arer"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
}

TEST(RestDo, ConcurrentCallsShareNothing) {
  TrustTestCA trust;
  ProductServer product;
  constexpr int kCalls = 6;
  for (int i = 0; i < kCalls; ++i)
    product.Route("GET", "/item", {.body = "{\"id\":" + std::to_string(i) + "}", .delay = 150ms}, "id=" + std::to_string(i));
  product.Start();
  std::vector<std::string> bodies(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      auto client = http::GetHttpClient({.Method = "GET", .URL = product.url() + "/item",
                                         .QueryParams = std::map<std::string, std::vector<std::string>>{{"id", {std::to_string(i)}}}});
      auto res = client->Do();
      bodies[i] = res ? res->body : res.error().text();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(bodies[i], "{\"id\":" + std::to_string(i) + "}");
  EXPECT_GT(product.MaxInFlight(), 1);
}

}  // namespace
