// The stand-ins' own machinery the importer tests rely on: fixed ports taken in turn, body-fragment routes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/client.h"
#include "support/http/product_server.h"
#include "support/http/tls.h"

namespace {

int FreePort() {
  auto probe = testsupport::LoopbackServer::Plain();
  probe.Start();
  int port = probe.port();
  probe.Stop();
  return port;
}

TEST(LoopbackFixedPort, SecondHolderWaitsForTheFirst) {
  testsupport::TrustTestCA trust;
  const int port = FreePort();
  auto first = std::make_unique<testsupport::ProductServer>();
  first->Route("GET", "/who", {.body = "first"});
  first->StartOnPort(port);
  std::atomic<bool> secondUp = false;
  std::thread t([&] {
    testsupport::ProductServer second;
    second.Route("GET", "/who", {.body = "second"});
    second.StartOnPort(port);  // blocks until the first lets go
    secondUp = true;
    auto r = http::Send({.url = "https://127.0.0.1:" + std::to_string(port) + "/who"});
    EXPECT_TRUE(r && r->body == "second");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(secondUp);
  auto r = http::Send({.url = "https://127.0.0.1:" + std::to_string(port) + "/who"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "first");
  first.reset();
  t.join();
  EXPECT_TRUE(secondUp);
}

TEST(ProductServerBodyRoutes, FragmentChoosesTheReplyBeforeQueryRoutes) {
  testsupport::TrustTestCA trust;
  testsupport::ProductServer p;
  p.Route("POST", "/oc/api/cli/issueCommand", {.body = "default"});
  p.RouteBody("POST", "/oc/api/cli/issueCommand", "FROM summary", {.body = "summary rows"});
  p.QueueBody("POST", "/oc/api/cli/issueCommand", "FROM events", {.status = 500, .body = "once"});
  p.RouteBody("POST", "/oc/api/cli/issueCommand", "FROM events", {.body = "event rows"});
  p.Start();
  auto post = [&](const std::string& body) {
    auto r = http::Send({.method = "POST", .url = p.url() + "/oc/api/cli/issueCommand", .body = body});
    return r ? std::to_string(r->status) + " " + r->body : r.error().text();
  };
  EXPECT_EQ(post("SELECT * FROM summary WHERE x"), "200 summary rows");
  EXPECT_EQ(post("SELECT * FROM events"), "500 once");
  EXPECT_EQ(post("SELECT * FROM events"), "200 event rows");
  EXPECT_EQ(post("SELECT * FROM nodes"), "200 default");
}

TEST(ProductServerParamRoutes, AFragmentOfOneParameterChoosesTheReply) {
  testsupport::TrustTestCA trust;
  testsupport::ProductServer p;
  p.Route("GET", "/api/jobs", {.body = "any"});
  p.Route("GET", "/api/jobs", {.body = "exact"}, "q=x");
  p.RouteParam("GET", "/api/jobs", "q", R"(type:"recover job")", {.body = "restores"});
  p.Start();
  auto get = [&](const std::string& query) {
    auto r = http::Send({.method = "GET", .url = p.url() + "/api/jobs?" + query});
    return r ? r->body : r.error().text();
  };
  EXPECT_EQ(get("q=" + http::QueryEscape(R"(endTime:['a' TO 'b'] and type:"recover job")")), "restores");
  EXPECT_EQ(get("other=" + http::QueryEscape(R"(type:"recover job")")), "any");  // another key
  EXPECT_EQ(get("q=x"), "exact");
  EXPECT_EQ(get("q=" + http::QueryEscape("endTime:['a' TO 'b']")), "any");
}

TEST(ProductServerGuard, AnswersBeforeAnyRouteAndKeepsQueuedReplies) {
  testsupport::TrustTestCA trust;
  testsupport::ProductServer p;
  p.Queue("GET", "/items", {.body = "queued"});
  p.Route("GET", "/items", {.body = "standing"});
  p.Guard([](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Fixture> {
    if (r.Header("Authorization") == "ok") return std::nullopt;
    return testsupport::Fixture{.status = 401, .body = "refused"};
  });
  p.Start();
  auto get = [&](const std::string& auth) {
    http::Request req{.url = p.url() + "/items"};
    if (!auth.empty()) req.headers.push_back({"Authorization", auth});
    auto r = http::Send(req);
    return r ? std::to_string(r->status) + " " + r->body : r.error().text();
  };
  EXPECT_EQ(get(""), "401 refused");
  EXPECT_EQ(get("ok"), "200 queued");  // the refused request took nothing from the queue
  EXPECT_EQ(get("ok"), "200 standing");
  EXPECT_EQ(p.Requests().size(), 3u);
}

}  // namespace
