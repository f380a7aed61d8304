#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/http/server.h"
#include "variables/variables.h"

namespace {

using testsupport::LoopbackServer;
using testsupport::TestCA;
using testsupport::TrustTestCA;

std::string HeadersSeen(const httplib::Request& req) {
  std::string out;
  for (const auto& [k, v] : req.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") out += k + "=" + v + ";";
  return out;
}

TEST(HttpSend, SendsOnlyTheGivenHeadersAndReturnsTheReply) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  std::string seen, body, method;
  srv.raw().Post("/items", [&](const httplib::Request& req, httplib::Response& res) {
    seen = HeadersSeen(req);
    body = req.body;
    method = req.method;
    res.status = 207;
    res.set_header("X-Reply", "one");
    res.set_content("{\"ok\":true}", "application/json");
  });
  srv.Start();

  http::Request req{.method = "POST", .url = srv.url() + "/items"};
  req.headers = {{"X-Custom", "a"}, {"X-Custom", "b"}, {"Authorization", "Bearer t"}};
  req.body = "{\"k\":1}";
  auto res = http::Send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 207);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  EXPECT_EQ(res->Header("x-reply"), "one");
  EXPECT_EQ(method, "POST");
  EXPECT_EQ(body, "{\"k\":1}");
  // No Accept, Content-Type or Expect of libcurl's own; both values of the repeated header arrive.
  EXPECT_EQ(seen.find("Accept="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Content-Type="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect="), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Custom=a;X-Custom=b;"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Authorization=Bearer t;"), std::string::npos) << seen;
}

TEST(HttpSend, VerificationRefusesUntrustedAndMisnamedCertificates) {
  auto misnamed = LoopbackServer::Https(TestCA::Shared().Issue({"other.example"}));
  auto trusted = LoopbackServer::Https();
  for (auto* s : {&misnamed, &trusted}) {
    s->raw().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    s->Start();
  }
  {
    // The CA is not trusted: the system store alone knows nothing of it.
    auto res = http::Send({.url = trusted.url() + "/"});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), utils::ErrorKind::Transport) << res.error().text();
  }
  TrustTestCA trust;
  {
    auto res = http::Send({.url = misnamed.url() + "/"});
    ASSERT_FALSE(res) << "a certificate for other.example must not pass for 127.0.0.1";
    EXPECT_EQ(res.error().kind(), utils::ErrorKind::Transport);
  }
  auto res = http::Send({.url = trusted.url() + "/"});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "hi");
}

TEST(HttpSend, TimeOutsAndRefusedConnections) {
  TrustTestCA trust;
  auto srv = LoopbackServer::Https();
  srv.raw().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("late", "text/plain");
  });
  srv.Start();
  auto slow = http::Send({.url = srv.url() + "/slow", .timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), utils::ErrorKind::Timeout) << slow.error().text();

  int port = srv.port();
  srv.Stop();
  auto refused = http::Send({.url = "https://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), utils::ErrorKind::Transport) << refused.error().text();
}

TEST(HttpSend, RedirectsStayOnHttps) {
  TrustTestCA trust;
  auto plain = LoopbackServer::Plain();
  std::atomic<int> plainHits{0};
  plain.raw().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++plainHits;
    res.set_content("plain", "text/plain");
  });
  plain.Start();
  auto srv = LoopbackServer::Https();
  srv.raw().Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url() + "/target"); });
  srv.raw().Get("/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  srv.raw().Get("/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("final", "text/plain"); });
  srv.Start();

  auto down = http::Send({.url = srv.url() + "/down"});
  ASSERT_FALSE(down);
  EXPECT_EQ(plainHits.load(), 0);
  auto up = http::Send({.url = srv.url() + "/up"});
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(up->body, "final");
}

TEST(HttpSend, RefusesHeaderInjectionWithoutShowingTheValue) {
  auto res = http::Send({.url = "https://127.0.0.1:1/", .headers = {{"Authorization", "secret\r\nX-Evil: 1"}}});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), utils::ErrorKind::Other);
  EXPECT_EQ(res.error().text().find("secret"), std::string::npos) << res.error().text();
  auto bad = http::Send({.url = "https://127.0.0.1:1/", .headers = {{"Bad Name", "v"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), utils::ErrorKind::Other);
}

TEST(HttpEncoding, CanonicalKeysAndEscapes) {
  struct Case { std::string in, want; };
  for (const auto& c : std::vector<Case>{{"content-type", "Content-Type"}, {"X-CONNECTION-agent-id", "X-Connection-Agent-Id"},
                                         {"accept", "Accept"}, {"a-b-", "A-B-"}, {"bad key", "bad key"},
                                         {"ümlaut", "ümlaut"}, {"", ""}})
    EXPECT_EQ(http::CanonicalHeaderKey(c.in), c.want) << c.in;

  EXPECT_EQ(http::QueryEscape("a b&c=d/é~-._"), "a+b%26c%3Dd%2F%C3%A9~-._");
  for (const auto& c : std::vector<Case>{{"abc-123_x.y~", "abc-123_x.y~"}, {"a/b?c#d", "a%2Fb%3Fc%23d"},
                                         {"..", "%2E%2E"}, {".", "%2E"}, {"a b%", "a%20b%25"}, {"...", "..."}})
    EXPECT_EQ(http::PathSegmentEscape(c.in), c.want) << c.in;
  for (const auto& c : std::vector<Case>{{"2024/05/01-7", "2024%2F05%2F01-7"}, {"Daily FS", "Daily+FS"},
                                         {"a?b#c%", "a%3Fb%23c%25"}, {"..", "%2E%2E"}, {".", "%2E"}, {"...", "..."},
                                         {"a.b", "a.b"}})
    EXPECT_EQ(http::QueryEscapeSegment(c.in), c.want) << c.in;
  EXPECT_EQ(http::EncodeQuery({{"b", {"2"}}, {"a", {"3", "1"}}, {"c d", {"x y"}}}), "a=3&a=1&b=2&c+d=x+y");
}

TEST(HttpEncoding, MultipartBodyLayout) {
  auto mb = http::BuildMultipart({{.name = "started_at", .content = "s"},
                                  {.name = "data", .content = std::string("\0\1", 2), .filename = "f\"x\r\n.db"}},
                                 "BOUND");
  ASSERT_TRUE(mb);
  EXPECT_EQ(mb->contentType, "multipart/form-data; boundary=BOUND");
  EXPECT_EQ(mb->body, std::string("--BOUND\r\nContent-Disposition: form-data; name=\"started_at\"\r\n\r\ns\r\n"
                                  "--BOUND\r\nContent-Disposition: form-data; name=\"data\"; filename=\"f\\\"x%0D%0A.db\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n") +
                          std::string("\0\1", 2) + "\r\n--BOUND--\r\n");
  auto a = http::BuildMultipart({}), b = http::BuildMultipart({});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->contentType, b->contentType) << "the boundary is random per body";
}

}  // namespace
