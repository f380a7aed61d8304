/*
 * Checks the REST client against a local product server, and the address and date conversions
 * without one. The server cases set up replies, start the server, send requests through a client
 * aimed at its port, then compare what the server recorded with what the client returned. A fake
 * clock records the waits between tries, so the retry schedule can be compared exactly.
 */
#include "imports/dellnetworker/dellnetworkerV3/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dellnetworker/dellnetworkerV3/execute.h"
#include "support/http/product_server.h"
#include "support/imports/kit.h"
#include "support/support.h"

namespace dellnetworkerV3::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* Base = "/nwrestapi/v3/global/";

class ApiClientTest : public testsupport::ImporterTest {
 protected:
  // Reads the port of product, so the tests call it after product.Start().
  Config ConfigFor(const std::string& user = "admin", const std::string& password = "pw") {
    return {"127.0.0.1", std::to_string(product.port()), user, password, utils::Zone::UTC()};
  }
  testsupport::FakeClock clock;
  testsupport::ProductServer product;
};

TEST_F(ApiClientTest, EveryRequestCarriesBasicAuthorisationAndAcceptJson) {
  product.Route("GET", std::string(Base) + "protectionpolicies", {.body = "{}"});
  product.Start();
  struct Case {
    std::string user, password, header;
  } cases[] = {
      {"admin", "pw", "Basic YWRtaW46cHc="},
      {"admin", "", "Basic YWRtaW46"},  // the colon stays
      {"dom\\üser", "a:b c", "Basic ZG9tXMO8c2VyOmE6YiBj"},
      {"", "", "Basic Og=="},
  };
  // One server serves all cases; clearing its records first lets each pass expect exactly one
  // request.
  for (const auto& c : cases) {
    product.ClearRecords();
    auto client = GetApiClient(ConfigFor(c.user, c.password));
    http::RequestConfig cfg{.Method = "GET", .URL = "protectionpolicies"};
    // The stale Authorization value must be replaced rather than joined by a second one, which the
    // header count below confirms.
    cfg.Headers = std::map<std::string, std::string>{{"X-Trace", "t1"}, {"Authorization", "Bearer stale"}};
    auto body = client.Request(cfg);
    ASSERT_TRUE(body) << body.error().text();
    ASSERT_EQ(product.Requests().size(), 1u);
    // r refers into this local list, so the list has to outlive it.
    const auto reqs = product.Requests();
    const auto& r = reqs[0];
    EXPECT_EQ(r.Header("Authorization"), c.header) << c.user;
    EXPECT_EQ(r.HeaderCount("Authorization"), 1u);
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("X-Trace"), "t1");  // the caller's own headers are kept
    EXPECT_EQ(r.path, std::string(Base) + "protectionpolicies");
  }
}

TEST(NetWorkerAddress, HostPortAndPathAsTheyStand) {
  Config c{"nw.example", "9090", "", "", {}};
  EXPECT_EQ(resolveURL(c, "jobgroups/7"), "https://nw.example:9090/nwrestapi/v3/global/jobgroups/7");
  // Empty fields are not rejected: an empty host and port leave just the colon between the
  // slashes.
  EXPECT_EQ(resolveURL(Config{}, "jobs"), "https://:/nwrestapi/v3/global/jobs");
}

// The offset is applied and the fraction is cut, not rounded: 10:00 at -03:00 becomes 13:00Z,
// 13:00:00.999Z stays 13:00:00Z, and 01:30 at +02:00 falls on the day before at 23:30Z.
TEST(NetWorkerDates, WindowTextsAreUTCWithWholeSeconds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024-05-01T10:00:00-03:00", "2024-05-01T13:00:00Z"},
      {"2024-05-01T11:50:00-03:00", "2024-05-01T14:50:00Z"},
      {"2024-05-01T13:00:00.999Z", "2024-05-01T13:00:00Z"},
      {"2024-05-02T01:30:00+02:00", "2024-05-01T23:30:00Z"},
  };
  for (const auto& c : cases) {
    auto got = convertDateToApiFormat(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A space in place of the T and no zone: not an RFC 3339 text.
  auto bad = convertDateToApiFormat("2024-05-01 10:00");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().isLocation());  // the parser's error as it is
}

// All three texts name the same second, 13:00 UTC, so one number is expected although the client's
// zone is three hours behind UTC.
TEST(NetWorkerDates, ReplyDatesAreUnixSecondsWhateverTheZone) {
  ApiClient client(Config{"", "", "", "", utils::Zone::Fixed(-3 * 3600)});
  struct Case {
    std::string in;
    int64_t want;
  } cases[] = {
      {"2024-05-01T13:00:00Z", 1714568400},
      {"2024-05-01T10:00:00-03:00", 1714568400},
      {"2024-05-01T13:00:00.250Z", 1714568400},
  };
  for (const auto& c : cases) {
    auto got = client.ConvertApiDateToTimestamp(c.in, true);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // Unlike convertDateToApiFormat above, this conversion wraps the parser's error, hence the
  // opposite isLocation result.
  auto bad = client.ConvertApiDateToTimestamp("yesterday", true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().isLocation());
}

// 204 is the telling case: a success status in HTTP, yet an error here, with an empty body in its
// text.
TEST_F(ApiClientTest, Only200And201GiveTheBodyAndNoStatusIsRetried) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string statusLine;
  } cases[] = {
      {200, R"({"jobs":[]})", true, ""},
      {201, R"({"id":1})", true, ""},
      {204, "", false, "204 No Content"},
      {401, "Unauthorized", false, "401 Unauthorized"},
      {404, R"({"message":"not found"})", false, "404 Not Found"},
      {500, "boom", false, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(Base) + "s" + std::to_string(c.status);
    product.Route("GET", path, {.status = c.status, .body = c.body, .contentType = "text/plain"});
  }
  product.Start();
  auto client = GetApiClient(ConfigFor());
  for (const auto& c : cases) {
    const std::string rel = "s" + std::to_string(c.status);
    http::RequestConfig cfg{.Method = "GET", .URL = rel};
    // The query is set so that the expected error text can show that it is left out of the
    // reported URL.
    cfg.QueryParams = std::map<std::string, std::vector<std::string>>{{"q", {"endTime:['a' TO 'b']"}}};
    auto got = client.Request(cfg);
    // One recorded request for each status, 500 included: a reply that arrived is final, whatever
    // its status.
    EXPECT_EQ(product.Count("GET", std::string(Base) + rel), 1u) << c.status;
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.body);
      continue;
    }
    ASSERT_FALSE(got) << c.status;
    // The address without its query.
    EXPECT_EQ(got.error().text(), "request error: " + c.body + "\n Status: " + c.statusLine + "\n URL: https://127.0.0.1:" +
                                      std::to_string(product.port()) + Base + rel);
    EXPECT_EQ(got.error().status(), c.status);
  }
  // No waits at all, which confirms that none of the error statuses started a retry.
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(ApiClientTest, DroppedAndRefusedConnectionsAreTriedSixTimes) {
  // One drop for each try: the first request and its five retries.
  for (int i = 0; i < 6; ++i) product.Queue("GET", std::string(Base) + "jobs", {.drop = true});
  product.Start();
  auto dropped = GetApiClient(ConfigFor()).Request({.Method = "GET", .URL = "jobs"});
  ASSERT_FALSE(dropped);
  EXPECT_EQ(product.Count("GET", std::string(Base) + "jobs"), 6u);
  // Six tries have five waits between them, doubling from 500ms to 8000ms, all below the client's
  // limit of 60 seconds.
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500ms, 1000ms, 2000ms, 4000ms, 8000ms));

  // Without this the waits of the dropped case would still be in the list compared at the end.
  clock.ClearSleeps();
  // Started only to obtain a port and then stopped, so that connecting to that port is refused.
  // The port is read before the stop.
  testsupport::ProductServer gone;
  gone.Start();
  Config c = ConfigFor();
  c.Port = std::to_string(gone.port());
  gone.Stop();
  auto refused = GetApiClient(c).Request({.Method = "GET", .URL = "jobs"});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), HasSubstr("jobs"));
  EXPECT_THAT(clock.Sleeps(), ElementsAre(500ms, 1000ms, 2000ms, 4000ms, 8000ms));
}

}  // namespace
}  // namespace dellnetworkerV3::api
