// The client against the stand-in: login, the GET headers, token renewal under workers, and the paging walks.
#include "imports/netBackup/netBackupV104/client.h"

#include <thread>

#include "imports/netBackup/netBackupV104/execute.h"
#include "imports/netBackup/netBackupV104/harness_test.h"

namespace netBackupV104 {
namespace {

using namespace testkit;
using ::testing::HasSubstr;

class ClientTest : public NetBackupTest {};

// The bodies are compared as exact text, so the key order is pinned along with the escaping. With
// only a domain type or only a domain name, the body is the same two keys as with neither.
TEST_F(ClientTest, LoginBodyHasTwoOrFourKeysAndEscapesThePassword) {
  struct Case {
    std::string domainType, domainName, password, want;
  } cases[] = {
      {"", "", "pw", R"({"userName":"admin","password":"pw"})"},
      {"vx", "", "pw", R"({"userName":"admin","password":"pw"})"},
      {"", "CORP", "pw", R"({"userName":"admin","password":"pw"})"},
      {"vx", "CORP", "pw", R"({"userName":"admin","password":"pw","domainName":"CORP","domainType":"vx"})"},
      {"", "", "a\"b\\c", R"({"userName":"admin","password":"a\"b\\c"})"},
  };
  for (const auto& c : cases) {
    // The config is filled by position and its five fields are all strings, so swapping two of
    // them would still compile. The order is URL, user, password, domain type, domain name, while
    // the body writes the name before the type.
    const std::string body = LoginBody({"https://x", "admin", c.password, c.domainType, c.domainName});
    EXPECT_EQ(body, c.want);
    auto parsed = nlohmann::json::parse(body);  // valid JSON whatever the password holds
    EXPECT_EQ(parsed["password"], c.password);
  }
}

// Only 201 counts as a login. The 200 row carries a good login reply and is still rejected; that
// body has no error fields, so the text shows an empty message and code 0.
TEST_F(ClientTest, LoginStatusesAndTheRequestItSends) {
  struct Case {
    testsupport::Fixture reply;
    std::string wantError;  // "" for success
  } cases[] = {
      {{.status = 201, .body = nb::LoginReply()}, ""},
      {{.status = 200, .body = nb::LoginReply()}, "error message:  and error code: 0"},
      {{.status = 401, .body = R"({"errorCode":8000,"errorMessage":"User authentication failed."})"},
       "error message: User authentication failed. and error code: 8000"},
      {{.status = 500, .body = "<html>down</html>", .contentType = "text/html"}, "<"},  // the decoder's error
  };
  product.Start();
  for (const auto& c : cases) {
    product.Queue("POST", "/login", c.reply);
    auto st = Client()->MakeRequestLogin();
    if (c.wantError.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful status.
      EXPECT_TRUE(st) << st.error().text();
      continue;
    }
    ASSERT_FALSE(st);
    // The status stays readable on the error whatever its text says, even for the rejected 200.
    EXPECT_EQ(st.error().status(), c.reply.status);
    // "<" is a marker for this table, not a fragment to look for: an HTML body has no product
    // message, so the check is only that the text does not pretend to have one.
    if (c.wantError == "<")
      EXPECT_THAT(st.error().text(), ::testing::Not(HasSubstr("error message:")));
    else
      EXPECT_EQ(st.error().text(), c.wantError);
  }
  auto reqs = product.Requests();
  ASSERT_FALSE(reqs.empty());
  // Requests are kept in arrival order, so the first one belongs to the first row. Its target has
  // no "?", unlike that of a GET.
  EXPECT_EQ(reqs[0].target, "/login");
  EXPECT_EQ(reqs[0].Header("Content-Type"), ContentType);
  EXPECT_EQ(reqs[0].body, R"({"userName":"admin","password":"pw"})");
}

// Two bodies of the same 404. A JSON object supplies the message and code of the text; an HTML
// page gives the fixed prefix with the status, followed by the decoder's error. Callers can read
// 404 from status() in both cases.
TEST_F(ClientTest, RejectedGetNamesTheProductsMessageOrTheDecodersError) {
  product.Route("POST", "/login", {.status = 201, .body = nb::LoginReply()});
  product.Route("GET", "/admin/jobs/5", {.status = 404, .body = R"({"errorCode":9,"errorMessage":"no job"})"});
  product.Route("GET", "/admin/jobs/6", {.status = 404, .body = "<html></html>", .contentType = "text/html"});
  product.Start();
  auto c = Client();
  ASSERT_TRUE(c->MakeRequestLogin());
  auto a = c->makeRequestGet("/admin/jobs/5", {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "error message: no job and error code: 9");
  EXPECT_EQ(a.error().status(), 404);
  auto b = c->makeRequestGet("/admin/jobs/6", {});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().status(), 404);
  EXPECT_THAT(b.error().text(), ::testing::Not(HasSubstr("error message")));
  EXPECT_THAT(b.error().text(), HasSubstr("request failed with status 404: "));
}

TEST_F(ClientTest, EveryGetSendsTheBareTokenAndTheGenericSchemaAndPauses) {
  nb::MountBasics(product, "tok-xyz");
  product.Start();
  auto c = Client();
  ASSERT_TRUE(c->MakeRequestLogin());
  ASSERT_TRUE(c->makeRequestGet("/config/retentionlevels", {}));
  ASSERT_TRUE(c->makeRequestGet("/config/policies", {{"filter", "a b"}, {"page[limit]", "100"}}));
  auto reqs = product.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Request 0 is the login, so the checks on GET headers start at 1.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(reqs[i].Header("Authorization"), "tok-xyz");
    EXPECT_EQ(reqs[i].Header("X-NetBackup-Policy-Use-Generic-Schema"), "true");
    EXPECT_EQ(reqs[i].Header("Content-Type"), ContentType);
  }
  EXPECT_EQ(reqs[1].target, "/config/retentionlevels?");  // the "?" even without parameters
  // Parameters are form encoded: a space becomes "+", and the brackets of "page[limit]" become %5B
  // and %5D. They come out in key order because Params is a std::map, which makes the exact
  // comparison possible.
  EXPECT_EQ(reqs[2].target, "/config/policies?filter=a+b&page%5Blimit%5D=100");
  // Two GETs leave two pauses of 200 ms; the login before them adds none.
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200),
                                                                    std::chrono::milliseconds(200)}));
}

// The routes exist only under /nb/api, so a client that resolved "/login" against the host alone,
// dropping the base path, would find neither of them.
TEST_F(ClientTest, ApiUrlKeepsItsOwnPath) {
  product.Route("POST", "/nb/api/login", {.status = 201, .body = nb::LoginReply()});
  product.Route("GET", "/nb/api/config/retentionlevels", {.body = nb::RetentionLevels});
  product.Start();
  NetBackupClient c(ConfigFor(product.url() + "/nb/api"));
  ASSERT_TRUE(c.MakeRequestLogin());
  EXPECT_TRUE(c.makeRequestGet("/config/retentionlevels", {}));
}

// Each count includes the explicit login before the loop, so three renewals make 4. A token is
// still used at the exact second its validity ends, as the 300 s row shows. Validity 0 renews
// although the clock stands still, so zero is a case of its own and not a result of that
// comparison.
TEST_F(ClientTest, TokenRenewedAfterItsValidityAndBeforeEveryGetWhenZero) {
  struct Case {
    int64_t validity;
    int64_t advance;  // seconds between the GETs
    size_t wantLogins;
  } cases[] = {
      {600, 0, 1},    // still valid
      {600, 300, 2},  // +300, +600 (at the renewal time, not after it), +900: renewed once
      {600, 601, 4},  // every GET after the renewal time
      {0, 0, 4},      // every GET logs in first
  };
  product.Route("GET", "/config/retentionlevels", {.body = nb::RetentionLevels});
  product.Start();
  for (const auto& c : cases) {
    product.Route("POST", "/login", {.status = 201, .body = nb::LoginReply("t", c.validity)});
    product.ClearRecords();
    // Earlier rows moved the clock. It is put back before the login, because the validity of the
    // new token counts from there.
    clock.now = 1714550400;
    auto client = Client();
    ASSERT_TRUE(client->MakeRequestLogin());
    for (int i = 0; i < 3; ++i) {
      clock.now += c.advance;
      ASSERT_TRUE(client->makeRequestGet("/config/retentionlevels", {}));
    }
    EXPECT_EQ(product.Count("POST", "/login"), c.wantLogins) << "validity " << c.validity << " +" << c.advance;
  }
}

TEST_F(ClientTest, TenWorkersShareOneRenewal) {
  // The 30 ms delay holds the renewal open long enough for other workers to arrive while it is
  // still under way, which is the case being tested.
  product.Route("POST", "/login", {.status = 201, .body = nb::LoginReply("t", 60), .delay = std::chrono::milliseconds(30)});
  product.Route("GET", "/config/retentionlevels", {.body = nb::RetentionLevels, .delay = std::chrono::milliseconds(10)});
  product.Start();
  auto c = Client();
  ASSERT_TRUE(c->MakeRequestLogin());
  // One second past the 60 s validity, so all ten workers find the shared token run out.
  clock.now += 61;
  std::vector<std::thread> workers;
  // Atomic because the workers count their successes from different threads.
  std::atomic<int> good = 0;
  for (int i = 0; i < 10; ++i)
    workers.emplace_back([&] {
      if (c->makeRequestGet("/config/retentionlevels", {})) ++good;
    });
  // The workers hold the client and the counter by reference, so they must be joined before the
  // counter is read and before either goes out of scope.
  for (auto& w : workers) w.join();
  EXPECT_EQ(good, 10);
  // One explicit login and one renewal. If each worker renewed for itself there would be up to 11.
  EXPECT_EQ(product.Count("POST", "/login"), 2u);
  EXPECT_LE(product.MaxInFlight(), 10);
}

// Pages of one listing: cursor pages, the switch to offsets on a "count", and the ends of a walk.
TEST_F(ClientTest, PagingWalks) {
  const std::string path = "/config/policies";
  auto q = [](std::map<std::string, std::string> p) { return nb::Query(p); };
  // One scripted page: the exact query it answers and the paging object put into its body.
  struct Reply {
    std::string query;
    std::string pagination;
  };
  // A reply that switches the walk to offsets is not handed over. With count 250 and pages 3, the
  // first reply only reveals the count; offsets 0, 100 and 200 follow, giving four queries but
  // three handled pages. A count of 0 does not switch. A repeated cursor is noticed after its page
  // was handled, hence 2 there, while paging data that does not decode fails before the handler
  // sees the page.
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::vector<std::string> wantQueries;  // in the order sent
    size_t wantHandled;
    std::string wantError;  // fragment; "" for success
  } cases[] = {
      {"one page, no next",
       {{q({{"page[limit]", "100"}}), R"({"count":0})"}},
       {q({{"page[limit]", "100"}})}, 1, ""},
      {"cursor pages",
       {{q({{"page[limit]", "100"}}), R"({"next":"c1"})"},
        {q({{"page[limit]", "100"}, {"page[after]", "c1"}}), R"({"next":"c2"})"},
        {q({{"page[limit]", "100"}, {"page[after]", "c2"}}), R"({"next":null})"}},
       {q({{"page[limit]", "100"}}), q({{"page[limit]", "100"}, {"page[after]", "c1"}}),
        q({{"page[limit]", "100"}, {"page[after]", "c2"}})},
       3, ""},
      {"count switches to offsets, first page asked again",
       {{q({{"page[limit]", "100"}}), R"({"count":250,"pages":3})"},
        {q({{"page[limit]", "100"}, {"page[offset]", "0"}}), R"({"count":250,"pages":3})"},
        {q({{"page[limit]", "100"}, {"page[offset]", "100"}}), R"({"count":250,"pages":3})"},
        {q({{"page[limit]", "100"}, {"page[offset]", "200"}}), R"({"count":250,"pages":3})"}},
       {q({{"page[limit]", "100"}}), q({{"page[limit]", "100"}, {"page[offset]", "0"}}),
        q({{"page[limit]", "100"}, {"page[offset]", "100"}}), q({{"page[limit]", "100"}, {"page[offset]", "200"}})},
       3, ""},
      {"count with pages 0: one offset page",
       {{q({{"page[limit]", "100"}}), R"({"count":25,"pages":0})"},
        {q({{"page[limit]", "100"}, {"page[offset]", "0"}}), R"({"count":25,"pages":0})"}},
       {q({{"page[limit]", "100"}}), q({{"page[limit]", "100"}, {"page[offset]", "0"}})}, 1, ""},
      {"cursor then count keeps page[after]",
       {{q({{"page[limit]", "100"}}), R"({"next":"c1"})"},
        {q({{"page[limit]", "100"}, {"page[after]", "c1"}}), R"({"count":5})"},
        {q({{"page[limit]", "100"}, {"page[after]", "c1"}, {"page[offset]", "0"}}), R"({"count":5})"}},
       {q({{"page[limit]", "100"}}), q({{"page[limit]", "100"}, {"page[after]", "c1"}}),
        q({{"page[limit]", "100"}, {"page[after]", "c1"}, {"page[offset]", "0"}})},
       2, ""},
      {"empty next ends",
       {{q({{"page[limit]", "100"}}), R"({"next":""})"}}, {q({{"page[limit]", "100"}})}, 1, ""},
      {"next that is no text ends",
       {{q({{"page[limit]", "100"}}), R"({"next":{"after":"x"}})"}}, {q({{"page[limit]", "100"}})}, 1, ""},
      {"repeated next is an error naming the path",
       {{q({{"page[limit]", "100"}}), R"({"next":"c1"})"},
        {q({{"page[limit]", "100"}, {"page[after]", "c1"}}), R"({"next":"c1"})"}},
       {q({{"page[limit]", "100"}}), q({{"page[limit]", "100"}, {"page[after]", "c1"}})}, 2,
       "paging of /config/policies: cursor c1 came round again"},
      {"meta that does not decode",
       {{q({{"page[limit]", "100"}}), R"({"count":"many"})"}}, {q({{"page[limit]", "100"}})}, 0, "count"},
  };
  product.Route("POST", "/login", {.status = 201, .body = nb::LoginReply()});
  product.Start();
  for (const auto& c : cases) {
    // Replies are told apart by query, since every page of a listing has the same path. Each row
    // begins with the same bare query, so its route has to replace the one of the row before.
    for (const auto& r : c.replies) product.Route("GET", path, {.body = nb::ListPage({}, r.pagination)}, r.query);
    auto client = Client();
    ASSERT_TRUE(client->MakeRequestLogin());
    // Cleared after the login, so that the recorded queries are those of the walk alone.
    product.ClearRecords();
    size_t handled = 0;
    // The walk takes the parameters by non-const reference. Each row starts with an empty map so
    // that no paging key of a former row can slip into its first query.
    Params params;
    auto st = client->getDataPaginatedWithCursor(path, params, [&](const std::string&, const auto&) {
      ++handled;
      return utils::Ok();
    });
    if (c.wantError.empty())
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    else if (!st)
      EXPECT_THAT(st.error().text(), HasSubstr(c.wantError)) << c.name;
    else
      ADD_FAILURE() << c.name << ": walk succeeded";
    std::vector<std::string> sent;
    // Both sides are sorted within each query, so parameter order does not matter, while the order
    // of the requests still does.
    for (const auto& r : product.Requests()) sent.push_back(testsupport::SortedQuery(r.query));
    std::vector<std::string> want;
    for (const auto& w : c.wantQueries) want.push_back(testsupport::SortedQuery(w));
    EXPECT_EQ(sent, want) << c.name;
    EXPECT_EQ(handled, c.wantHandled) << c.name;
  }
}

TEST_F(ClientTest, ReadsShareOneKeptConnectionAndEveryLoginGetsItsOwn) {
  // Validity 0: every GET logs in again first, so logins and reads alternate on one thread.
  product.Route("POST", "/login", {.status = 201, .body = nb::LoginReply("tok-1", 0)});
  product.Route("GET", "/x", {.body = "{}"});
  product.Start();
  // Connections kept from earlier tests in this process would otherwise disturb the count.
  http::ForgetConnections();
  auto c = Client();
  // There is no explicit login here: the first GET finds no token and fetches one itself, and the
  // next two renew it. That makes the three logins and three reads expected below.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->makeRequestGet("/x", {}));
  EXPECT_TRUE(testsupport::ReadsKeptLoginsAlone(
      product.Requests(), [](const auto& r) { return r.method == "POST"; }, 3, 3));
}

TEST_F(ClientTest, HandlerErrorEndsTheWalk) {
  product.Route("POST", "/login", {.status = 201, .body = nb::LoginReply()});
  // Each reply offers a next cursor, so only the handler's error can explain a walk that stops
  // after one request. Its text reaches the caller unchanged.
  product.Route("GET", "/x", {.body = nb::ListPage({}, R"({"next":"c1"})")});
  product.Start();
  auto c = Client();
  ASSERT_TRUE(c->MakeRequestLogin());
  Params p;
  auto st = c->getDataPaginatedWithCursor("/x", p, [](const std::string&, const auto&) { return utils::Status(utils::Failf("bad page")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bad page");
  EXPECT_EQ(product.Count("GET", "/x"), 1u);
}

// The offset can move the date as well as the hour: 23:30 at -01:00 falls on the next day, and
// 00:15 at +02:00 falls back into April. A short fraction is padded on the right, so .25 becomes
// 250 milliseconds.
TEST(WindowStart, FilterTextInUtcWithMilliseconds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024-05-01T10:00:00-03:00", "2024-05-01T13:00:00.000Z"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z"},
      {"2024-05-01T23:30:00.25-01:00", "2024-05-02T00:30:00.250Z"},
      {"2024-05-01T00:15:00+02:00", "2024-04-30T22:15:00.000Z"},
  };
  for (const auto& c : cases) {
    auto got = convertDateToApiFormat(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // Text that is no RFC 3339 time gives an error and not some default instant.
  EXPECT_FALSE(convertDateToApiFormat("yesterday"));
}

}  // namespace
}  // namespace netBackupV104
