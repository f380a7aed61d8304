// The paged fetch, the retry rule and the service client against the provider stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/oracleBackup/http/fetch.h"
#include "imports/oracleBackup/http/retry.h"
#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/list.h"
#include "imports/oracleBackup/oracleBackupV1/client.h"
#include "support/imports/kit.h"
#include "support/imports/oracleBackup/product.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace oci = testsupport::oci;
namespace fetch = oracleBackup::http;
namespace api = oracleBackupV1::api;

// The values go into api::Config by position, so their order here has to follow the order of its
// fields.
api::Config ConfigOf(const oci::Product& p) {
  auto s = p.Settings();
  return {s["tenancy_ocid"], s["user_ocid"], s["fingerprint"], s["private_key"], s["private_key_passphrase"],
          s["region"]};
}

// The ids run from c1 to cn, the same ids the routes name in their compartmentId queries. With n =
// 0 the result is an empty list, not a null pointer, which is what NoCompartments relies on.
std::shared_ptr<const std::vector<api::Compartment>> Compartments(int n) {
  auto list = std::make_shared<std::vector<api::Compartment>>();
  for (int i = 1; i <= n; ++i) list->push_back({"c" + std::to_string(i), "", "ACTIVE"});
  return list;
}

// The id is pasted into the JSON as it is, so it must hold no quote and no backslash.
std::string Backup(const std::string& id) { return R"({"id":")" + id + R"("})"; }

// Each test registers its replies on p, takes a signed client from Client() and reads the waits
// back from clock. Replies may also be added or replaced after the client exists, as several tests
// do between two fetches.
class OciFetch : public testsupport::ImporterTest {
 protected:
  api::ServiceClient Client() {
    if (!started) p.Start();
    started = true;
    auto c = api::ServiceClient::New(api::NewConfigurationProvider(ConfigOf(p)), api::Service::BlockStorage);
    EXPECT_TRUE(c) << c.error().text();
    // The policy is set by hand here. Clients that tests build directly with ServiceClient::New do
    // not get this call.
    c->SetRetryPolicy(fetch::RetryPolicy());
    return *c;
  }
  // Runs the paged fetch over compartments c1 to cN, with a new fetch client for each call so that
  // no compartment list carries over. The {} in the message is filled with the text of the
  // service's error, as the third-page test shows.
  fetch::Fetched<api::BlockBackup> FetchBackups(const api::ServiceClient& c, int compartments) {
    auto client = fetch::NewClient();
    client.SetCompartments(Compartments(compartments));
    return fetch::FetchData(client, api::CompartmentLister<api::BlockBackup>(c, "/volumeBackups",
                                                                             "error listing volume backups: {}", true));
  }
  // Sorted because the compartments are fetched by several workers and their items may arrive in
  // any order. Tests can then compare against a fixed list.
  static std::vector<std::string> Ids(const std::vector<api::BlockBackup>& v) {
    std::vector<std::string> out;
    for (const auto& b : v) out.push_back(b.id);
    std::sort(out.begin(), out.end());
    return out;
  }

  oci::Product p;
  // True once p is running; it guards the single start in Client().
  bool started = false;
  // Collects every pause the code under test asks for, in order. A test that measures several
  // calls has to clear it between them.
  testsupport::FakeClock clock;
};

// Each compartment has its own route and its own backup, so 20 items mean that every compartment
// was asked. The 20ms delay keeps requests open long enough to overlap; without it the limit on
// parallel requests would hardly be put to the test.
TEST_F(OciFetch, TwentyCompartmentsOnAtMostEightWorkers) {
  for (int i = 1; i <= 20; ++i)
    p.server().Route("GET", std::string(oci::Core) + "/volumeBackups",
                     {.body = oci::Array({Backup("b" + std::to_string(i))}), .delay = 20ms},
                     "compartmentId=c" + std::to_string(i) + "&limit=500");
  auto c = Client();
  auto got = FetchBackups(c, 20);
  ASSERT_FALSE(got.error) << got.error->text();
  EXPECT_EQ(got.items.size(), 20u);
  // This is an upper bound only: a slow machine that overlaps fewer requests still passes.
  EXPECT_LE(p.server().MaxInFlight(), 8);
  EXPECT_THAT(p.Rejected(), IsEmpty());
  // One page each, each followed by its pause.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::milliseconds>(20, 200ms));
  // The replies carry no opc-next-page header, so no request may ask for a further page.
  for (const auto& r : p.Requests(oci::Core, "/volumeBackups")) EXPECT_EQ(r.params.count("page"), 0u);
}

// The route names no query, so it also answers the request that carries compartmentId and limit.
TEST_F(OciFetch, OneCompartmentIsOneWorker) {
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("b1")}));
  auto c = Client();
  auto got = FetchBackups(c, 1);
  ASSERT_FALSE(got.error);
  EXPECT_EQ(p.server().MaxInFlight(), 1);
  EXPECT_EQ(Ids(got.items), std::vector<std::string>{"b1"});
}

// A refusal with this code counts as a compartment with nothing to show: five refusals give an
// empty list and no error.
TEST_F(OciFetch, CompartmentsRefusedAsNotAuthorizedOrNotFoundAreSkipped) {
  p.Fail(oci::Core, "/volumeBackups", 404, "NotAuthorizedOrNotFound");
  auto c = Client();
  auto got = FetchBackups(c, 5);
  EXPECT_FALSE(got.error);
  EXPECT_THAT(got.items, IsEmpty());
  // The skip is decided on the service's code, not on a message that happens to hold the word.
  p.server().Route("GET", std::string(oci::Core) + "/volumeBackups",
                   {.status = 400, .body = R"({"code":"InvalidParameter","message":"NotAuthorizedOrNotFound"})"});
  // The new route takes over from the failure registered above for the same path, so this second
  // fetch sees status 400.
  got = FetchBackups(c, 1);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->code(), "InvalidParameter");
}

// c1 and c3 have one page each. c2 leads from its first page to p2 and from there to p3, where it
// fails.
TEST_F(OciFetch, AFailureOnAThirdPageDropsThatCompartmentOnly) {
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("x1")}), "compartmentId=c1&limit=500");
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("y1")}), "compartmentId=c2&limit=500",
          {{"opc-next-page", "p2"}});
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("y2")}), "compartmentId=c2&limit=500&page=p2",
          {{"opc-next-page", "p3"}});
  p.Fail(oci::Core, "/volumeBackups", 400, "InvalidParameter", "compartmentId=c2&limit=500&page=p3");
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("z1")}), "compartmentId=c3&limit=500");
  auto c = Client();
  auto got = FetchBackups(c, 3);
  // y1 and y2 were already fetched, yet they are dropped with their compartment, so a half-read
  // listing never looks complete. The items of the other compartments come back next to the error,
  // so a caller has to look at both.
  EXPECT_THAT(Ids(got.items), ElementsAre("x1", "z1"));
  ASSERT_TRUE(got.error);
  // The text is built from the outside in: the compartment, then the lister's message, then the
  // service's refusal. Only the start is compared, since more text may follow.
  EXPECT_THAT(got.error->text(),
              StartsWith("error fetching data for compartment c2: error listing volume backups: Error returned by "
                         "Blockstorage Service. Http Status Code: 400 Bad Request. Error Code: InvalidParameter."));
  EXPECT_EQ(got.error->status(), 400);
  // One request for c1, three for c2 and one for c3. The 400 is not retried, and it does not keep
  // the other compartments from being read.
  EXPECT_EQ(p.Requests(oci::Core, "/volumeBackups").size(), 5u);
}

// Which error is kept depends on which worker fails first, so only the part common to both texts
// is checked.
TEST_F(OciFetch, TwoFailingCompartmentsGiveOneOfTheirErrors) {
  p.Fail(oci::Core, "/volumeBackups", 400, "InvalidParameter", "compartmentId=c1&limit=500");
  p.Fail(oci::Core, "/volumeBackups", 400, "InvalidParameter", "compartmentId=c2&limit=500");
  auto c = Client();
  auto got = FetchBackups(c, 2);
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->text(), StartsWith("error fetching data for compartment c"));
}

// The first page hands out t1, and the page fetched with t1 hands out t1 again. Following it would
// loop forever, so the fetch stops with an error.
TEST_F(OciFetch, APageTokenComingRoundAgainEndsTheListing) {
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("a")}), "compartmentId=c1&limit=500",
          {{"opc-next-page", "t1"}});
  p.Route(oci::Core, "/volumeBackups", oci::Array({Backup("b")}), "compartmentId=c1&limit=500&page=t1",
          {{"opc-next-page", "t1"}});
  auto c = Client();
  auto got = FetchBackups(c, 1);
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->text(), HasSubstr("came round again"));
  // Both a and b had arrived, but a listing that fails is dropped as a whole.
  EXPECT_THAT(got.items, IsEmpty());
  // The first page and page t1; the repeated token is noticed before a third request goes out.
  EXPECT_EQ(p.Requests(oci::Core, "/volumeBackups").size(), 2u);
}

// An empty list is an error and not an empty result, and it is found before any request is sent.
TEST_F(OciFetch, NoCompartments) {
  auto c = Client();
  auto got = FetchBackups(c, 0);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text(), "no compartments set");
  EXPECT_THAT(p.server().Requests(), IsEmpty());
}

// The lambda plays the part of the lister: it gets a page token, fetches that page and returns the
// items with the next token.
TEST_F(OciFetch, ListingWithoutCompartmentFailingOnItsSecondPage) {
  p.Route(oci::Core, "/volumeBackupPolicyAssignments", R"([{"policyId":"p1"}])", "assetId=v1",
          {{"opc-next-page", "n2"}});
  p.Fail(oci::Core, "/volumeBackupPolicyAssignments", 400, "InvalidParameter", "assetId=v1&page=n2");
  auto c = Client();
  auto got = fetch::FetchDataWithoutCompartment<api::PolicyAssignment>(
      [&](const std::string& page) -> utils::Result<fetch::PageResult<api::PolicyAssignment>> {
        api::Query q{{"assetId", {"v1"}}};
        // The first call comes with an empty token, and then the parameter is left out altogether.
        // The first route expects exactly assetId=v1.
        if (!page.empty()) q["page"] = {page};
        auto r = c.Get("/volumeBackupPolicyAssignments", q);
        if (!r) return utils::Fail(r.error());
        auto items = api::DecodeList<api::PolicyAssignment>(r->body);
        if (!items) return utils::Fail(items.error());
        return fetch::PageResult<api::PolicyAssignment>{*items, r->nextPage};
      });
  // Unlike FetchData, this gives either the whole list or an error, so p1 from the good first page
  // is not returned.
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text(), StartsWith("error fetching data: Error returned by Blockstorage Service"));
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::milliseconds>{200ms});  // between the pages only
}

// Each case queues its bad replies in front of a good one and then makes a single Get. The number
// of requests and the recorded waits show what the retry rule did.
TEST_F(OciFetch, RetriesAndWaits) {
  struct Case {
    const char* name;
    std::vector<testsupport::Fixture> replies;  // before a good one
    size_t attempts;
    // Only waits that reach the clock are listed. The retries after 500, 503 and 409
    // IncorrectState leave none.
    std::vector<std::chrono::milliseconds> sleeps;
    bool ok;
  };
  // An empty argument leaves the Retry-After header out, which is a different case from sending
  // one that can't be used.
  auto tooMany = [](std::string after) {
    testsupport::Fixture f{.status = 429, .body = R"({"code":"TooManyRequests","message":"slow down"})"};
    if (!after.empty()) f.headers = {{"Retry-After", after}};
    return f;
  };
  auto refused = [](int status, std::string code) {
    return testsupport::Fixture{.status = status, .body = R"({"code":")" + code + R"(","message":"m"})"};
  };
  // A Retry-After in seconds is lengthened by a tenth: 3 gives 3300ms and 1.5 gives 1650ms.
  // Without one, or with a date, the wait doubles with each attempt: 2000ms, then 4000ms. The code
  // counts as well as the status: 409 is retried for IncorrectState but not for Conflict, and 429
  // only for TooManyRequests. 501 is final, although 500 and 503 are retried.
  const std::vector<Case> cases = {
      {"429, Retry-After 3", {tooMany("3")}, 2, {3300ms}, true},
      {"429, Retry-After 1.5", {tooMany("1.5")}, 2, {1650ms}, true},
      {"429 without Retry-After, twice", {tooMany(""), tooMany("")}, 3, {2000ms, 4000ms}, true},
      {"429 with a date", {tooMany("Wed, 21 Oct 2015 07:28:00 GMT")}, 2, {2000ms}, true},
      {"503 five times", std::vector<testsupport::Fixture>(5, refused(503, "ServiceUnavailable")), 5, {}, false},
      {"500 then good", {refused(500, "InternalServerError")}, 2, {}, true},
      {"501 MethodNotImplemented", {refused(501, "MethodNotImplemented")}, 1, {}, false},
      {"409 IncorrectState", {refused(409, "IncorrectState")}, 2, {}, true},
      {"409 Conflict", {refused(409, "Conflict")}, 1, {}, false},
      {"429 without TooManyRequests", {refused(429, "LimitExceeded")}, 1, {}, false},
      {"404", {refused(404, "NotAuthorizedOrNotFound")}, 1, {}, false},
      {"no reply, then good", {testsupport::Fixture{.drop = true}}, 2, {1000ms}, true},
  };
  auto c = Client();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    SCOPED_TRACE(k.name);
    // A path of its own for each case keeps the request count from including earlier cases.
    const std::string path = "/volumes/v" + std::to_string(i);
    // The queued replies are used up first and this route answers after them. In the 503 case the
    // five queued refusals use up all the attempts, so the good reply is never reached.
    p.Route(oci::Core, path, R"({"id":"v","displayName":"vol"})");
    for (const auto& f : k.replies) p.Queue(oci::Core, path, f);
    // The clock is shared by all cases, so the waits of the previous one have to go first.
    clock.ClearSleeps();
    auto r = c.Get(path);
    EXPECT_EQ(static_cast<bool>(r), k.ok);
    EXPECT_EQ(p.Requests(oci::Core, path).size(), k.attempts);
    EXPECT_EQ(clock.Sleeps(), k.sleeps);
    // Every failing case here ended with a reply from the service, so its error has to carry an
    // HTTP status.
    if (!k.ok) {
      EXPECT_TRUE(r.error().status().has_value());
    }
  }
  EXPECT_THAT(p.Rejected(), IsEmpty());
}

// Error texts may end up in logs and messages, so a reply of 100000 characters must not pass into
// them whole.
TEST_F(OciFetch, RefusalTextsStayBounded) {
  std::string huge(100000, 'x');
  p.server().Route("GET", std::string(oci::Core) + "/volumes/big",
                   {.status = 400, .body = R"({"code":"InvalidParameter","message":")" + huge + R"("})"});
  p.server().Route("GET", std::string(oci::Core) + "/volumes/html", {.status = 502, .body = "<html>" + huge + "</html>"});
  auto c = Client();
  auto big = c.Get("/volumes/big");
  ASSERT_FALSE(big);
  EXPECT_LT(big.error().text().size(), 1000u);
  // The service's message is cut after 512 characters and marked with three dots. The limit of
  // 1000 above leaves room for the words around it.
  EXPECT_THAT(big.error().text(), HasSubstr(std::string(512, 'x') + "..."));
  auto html = c.Get("/volumes/html");  // not JSON: no code, no message, and never the body
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().status(), 502);
  EXPECT_EQ(html.error().code(), "");
  // The body alone is far longer than this, so the bound shows that it was left out.
  EXPECT_LT(html.error().text().size(), 400u);
}

// Checks the wait by itself, without requests. n is the number of the attempt that has just
// failed, so n = 1 gives the wait before the second attempt.
TEST(OciRetryRule, WaitTable) {
  using namespace std::chrono;
  auto rule = fetch::RetryPolicy();
  // The same limit shows in RetriesAndWaits, where five 503 replies make five requests and then an
  // error.
  EXPECT_EQ(rule.maxAttempts, 5);
  struct Case {
    fetch::Outcome o;
    int n;
    nanoseconds wait;
  };
  // Without a usable Retry-After the wait is 2 to the power n seconds, with a ceiling: n = 4 gives
  // 16s, but n = 5 gives 30s and not 32s. The tenth added to 0.000000001 is lost in whole
  // nanoseconds, leaving 1ns. The values -1, 1e3 and a lone dot are not taken as numbers and fall
  // back to doubling. For 503 even a valid Retry-After of 9 is ignored.
  const Case cases[] = {
      {{true, 429, "TooManyRequests", "2"}, 1, 2200ms},
      {{true, 429, "TooManyRequests", "0.000000001"}, 1, 1ns},
      {{true, 429, "TooManyRequests", ""}, 1, 2s},
      {{true, 429, "TooManyRequests", ""}, 3, 8s},
      {{true, 429, "TooManyRequests", ""}, 4, 16s},
      {{true, 429, "TooManyRequests", ""}, 5, 30s},
      {{true, 429, "TooManyRequests", "-1"}, 2, 4s},
      {{true, 429, "TooManyRequests", "1e3"}, 1, 2s},
      {{true, 429, "TooManyRequests", "."}, 1, 2s},
      {{true, 503, "", "9"}, 1, 0s},
      {{true, 500, "", ""}, 3, 0s},
  };
  for (const auto& c : cases) EXPECT_EQ(rule.Wait(c.o, c.n), c.wait) << c.o.status << " " << c.o.retryAfter << " " << c.n;
}

// The variable is process-wide, so it is cleared first in case the environment or an earlier test
// has set it.
TEST(OciEndpoints, RegionalHostsAndTheOverride) {
  ::unsetenv(api::EndpointVariable);
  struct Case {
    api::Service s;
    const char* url;
  };
  // The hosts follow no single pattern: the part after the region differs between services, and
  // each service has its own version date in the path. A new service therefore needs its own row.
  const Case cases[] = {
      {api::Service::Identity, "https://identity.eu-frankfurt-1.oci.oraclecloud.com/20160918"},
      {api::Service::BlockStorage, "https://iaas.eu-frankfurt-1.oraclecloud.com/20160918"},
      {api::Service::Database, "https://database.eu-frankfurt-1.oraclecloud.com/20160918"},
      {api::Service::Recovery, "https://recovery.eu-frankfurt-1.oci.oraclecloud.com/20210216"},
      {api::Service::Mysql, "https://mysql.eu-frankfurt-1.ocp.oraclecloud.com/20190415"},
      {api::Service::Psql, "https://postgresql.eu-frankfurt-1.oci.oraclecloud.com/20220915"},
      {api::Service::OpenSearch, "https://search-indexing.eu-frankfurt-1.oci.oraclecloud.com/20180828"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::Endpoint(c.s, "eu-frankfurt-1"), c.url);
  ::setenv(api::EndpointVariable, "https://127.0.0.1:9443/ignored/path", 1);
  // Only scheme, host and port are taken from the override. Its path is dropped and the service's
  // version path is put in its place.
  EXPECT_EQ(api::Endpoint(api::Service::Mysql, "eu-frankfurt-1"), "https://127.0.0.1:9443/20190415");
  ::setenv(api::EndpointVariable, "https://127.0.0.1:9443/", 1);
  // With an override the region has no effect on the address, so even x will do.
  EXPECT_EQ(api::Endpoint(api::Service::Recovery, "x"), "https://127.0.0.1:9443/20210216");
  // Never started; it only supplies complete settings, so that the address is the one thing that
  // can make New fail.
  oci::Product unused;
  auto cfg = ConfigOf(unused);
  // In turn: no scheme, a scheme other than http or https, and a scheme without a host. Each is
  // refused when the client is created, before any request.
  for (const char* bad : {"127.0.0.1:9443", "ftp://127.0.0.1", "https://"}) {
    ::setenv(api::EndpointVariable, bad, 1);
    auto c = api::ServiceClient::New(api::NewConfigurationProvider(cfg), api::Service::Mysql);
    ASSERT_FALSE(c) << bad;
    EXPECT_THAT(c.error().text(), HasSubstr("is no http or https address")) << bad;
  }
  ::unsetenv(api::EndpointVariable);
}

TEST_F(OciFetch, RequestsThatDoNotVerifyAreRefused) {
  // A stand-in holding another key refuses every request with 401, which is final.
  oci::Product other("pkcs1_encrypted.pem", oci::Passphrase);
  other.Start();
  auto cfg = ConfigOf(p);  // this fixture's key, not the stand-in's
  auto c = api::ServiceClient::New(api::NewConfigurationProvider(cfg), api::Service::BlockStorage);
  ASSERT_TRUE(c);
  auto r = c->Get("/volumes/v1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status(), 401);
  EXPECT_EQ(r.error().code(), "NotAuthenticated");
  // A single refused request: the 401 was not tried again.
  EXPECT_EQ(other.Rejected().size(), 1u);
  // The encrypted key opened with its passphrase is accepted.
  auto good = api::ServiceClient::New(api::NewConfigurationProvider(ConfigOf(other)), api::Service::BlockStorage);
  ASSERT_TRUE(good) << good.error().text();
  other.Route(oci::Core, "/volumes/v1", R"({"id":"v1"})");
  EXPECT_TRUE(good->Get("/volumes/v1"));
}

// The root compartment is fetched on its own and put in front of the listing. The first page then
// adds c1 and c2, and the page next-1 adds c3.
TEST_F(OciFetch, CompartmentsOverTwoPagesRootFirst) {
  p.Route(oci::Identity, "/compartments", oci::Array({R"({"id":"c1"})", R"({"id":"c2"})"}),
          "compartmentId=ocid1.tenancy.oc1..tenancy&compartmentIdInSubtree=true&lifecycleState=ACTIVE",
          {{"opc-next-page", "next-1"}});
  p.Route(oci::Identity, "/compartments", oci::Array({R"({"id":"c3"})"}),
          "compartmentId=ocid1.tenancy.oc1..tenancy&compartmentIdInSubtree=true&lifecycleState=ACTIVE&page=next-1");
  p.Start();
  started = true;
  // Two runs on one client object: the second sees its own list only.
  oracleBackupV1::OracleBackupClient client(ConfigOf(p));
  for (int run = 0; run < 2; ++run) {
    auto st = client.Setup();
    ASSERT_TRUE(st) << st.error().text();
    std::vector<std::string> ids;
    for (const auto& c : client.Compartments()) ids.push_back(c.id);
    // The order is checked too, since these pages are read one after the other. A list left over
    // from the first run would show up as extra ids in the second.
    EXPECT_THAT(ids, ElementsAre(oci::Tenancy, "c1", "c2", "c3"));
  }
  EXPECT_THAT(clock.Sleeps(), IsEmpty());  // no pause between compartment pages
  // The limit of 500 that goes with volume listings is not sent for compartments.
  for (const auto& r : p.Requests(oci::Identity, "/compartments")) EXPECT_EQ(r.params.count("limit"), 0u);
}

TEST_F(OciFetch, SetupFailures) {
  struct Case {
    const char* name;
    std::function<void(oci::Product&, api::Config&)> fault;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"root refused", [](oci::Product& p, api::Config&) {
         // The same code that makes a per-compartment listing skip a compartment is an error here,
         // because nothing can be listed without the root.
         p.Fail(oci::Identity, std::string("/compartments/") + oci::Tenancy, 404, "NotAuthorizedOrNotFound");
       }, "error getting root compartment: Error returned by Identity Service. Http Status Code: 404 Not Found"},
      {"listing refused", [](oci::Product& p, api::Config&) {
         p.Fail(oci::Identity, "/compartments", 400, "InvalidParameter");
       }, "error listing compartments: Error returned by Identity Service"},
      {"unreadable key", [](oci::Product&, api::Config& c) { c.PrivateKey = "junk"; },
       "error creating identity client: private key is not in PEM form, to get root compartment information"},
      {"region that is no region name", [](oci::Product&, api::Config& c) { c.Region = "evil.example/x?"; },
       "error creating identity client: region \"evil.example/x?\" is not a region name"},
      {"no tenancy", [](oci::Product&, api::Config& c) { c.TenancyOCID.clear(); },
       "error creating identity client: missing settings: tenancy_ocid, to get root compartment information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oci::Product q;
    api::Config cfg = ConfigOf(q);
    // The fault has to come before the client is created, which takes its settings from cfg.
    c.fault(q, cfg);
    q.Start();
    oracleBackupV1::OracleBackupClient client(cfg);
    auto st = client.Setup();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr(c.text));
    // The text also names the source file that raised the error, so moving that file means
    // changing this line.
    EXPECT_THAT(st.error().text(), HasSubstr("Path: imports/oracleBackup/oracleBackupV1/client.cpp:"));
  }
}

}  // namespace
