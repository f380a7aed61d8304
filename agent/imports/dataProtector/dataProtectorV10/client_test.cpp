// The client against the stand-in on 127.0.0.1:7116 over HTTPS with the test CA; waits go to the fake clock.
#include "imports/dataProtector/dataProtectorV10/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/imports/dataProtector/product.h"
#include "support/imports/kit.h"

namespace dataProtectorV10 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testsupport::dataProtector;
using std::chrono::milliseconds;

// Fixture shared by the tests below. A test loads replies into p, calls p.Start(), builds its own
// client, then reads back the recorded requests and the waits noted by the clock. A new client
// holds no token, so its first product request is preceded by a login.
class ClientTest : public testsupport::ImporterTest {
 protected:
  // The password holds an ampersand and a space so that the login body shows form encoding: p&w d
  // must arrive as p%26w+d. Left raw, the ampersand would split the field in two.
  DataProtectorClient NewClient() { return DataProtectorClient({"127.0.0.1", "admin", "p&w d"}); }
  // Matches method and path exactly and leaves the query out, so all pages of one list count
  // together. The records are returned as copies in the order of arrival.
  std::vector<testsupport::RecordedRequest> To(const std::string& method, const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : p.server().Requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  testsupport::FakeClock clock{1714550400};
  Product p;
};

// The expiry kept is the reply's lifetime less a 60-second margin. With expires_in 60 it equals
// the current second, which puts the test right on the boundary; the refresh expiry is now + 120 -
// 60.
TEST_F(ClientTest, TokenFormExpiryAndRequestHeaders) {
  p.server().Queue("POST", TokenPath, {.body = R"({"access_token":"short","expires_in":60,"refresh_token":"r",)"
                                               R"("refresh_expires_in":120})"});
  p.Start();
  auto c = NewClient();
  // GetPolicies asks for two lists, and both go out under the one token fetched here.
  ASSERT_TRUE(c.GetPolicies());
  auto token = c.Token();
  EXPECT_EQ(token.AccessToken, "short");
  EXPECT_EQ(token.ExpiresIn, 1714550400);  // now + 60 - 60
  EXPECT_EQ(token.RefreshToken, "r");
  EXPECT_EQ(token.RefreshTokenExpiresIn, 1714550460);

  // Same second: still good. One second later it has expired and the next request renews it.
  ASSERT_TRUE(c.GetSession("s"));
  EXPECT_EQ(To("POST", TokenPath).size(), 1u);
  clock.now += 1;
  ASSERT_TRUE(c.GetSession("s"));
  EXPECT_EQ(c.Token().AccessToken, "tok-1");
  EXPECT_EQ(c.Token().ExpiresIn, 1714550401 + 3600 - 60);

  auto logins = To("POST", TokenPath);
  ASSERT_EQ(logins.size(), 2u);
  // The fields are in key order, and refresh_token carries the literal word string even though no
  // refresh token exists yet. The login has no Authorization header, since there is no token to
  // send.
  EXPECT_EQ(logins[0].body, "client_id=dp-gui&grant_type=password&password=p%26w+d&refresh_token=string&username=admin");
  EXPECT_EQ(logins[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(logins[0].HeaderCount("Authorization"), 0u);

  auto specs = To("GET", BackupSpecPath);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].Header("Authorization"), "Bearer short");
  EXPECT_EQ(specs[0].Header("Accept"), "application/json");
  EXPECT_EQ(specs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(To("GET", "/api/v1/sessions/s").back().Header("Authorization"), "Bearer tok-1");
  EXPECT_TRUE(clock.Sleeps().empty());
}

// A failed login ends the call at once, unlike a product request without a reply, which is tried
// eight times. The error carries the reply's status when there was one: 200 for a reply that
// arrived but could not be read, none for a dropped connection.
TEST_F(ClientTest, TokenFailures) {
  struct Case {
    const char* name;
    testsupport::Fixture reply;
    const char* want;
    std::optional<int> status;
  } cases[] = {
      {"refused", {.status = 401, .body = R"({"error":"invalid_grant"})"}, "request error: 401 Unauthorized", 401},
      {"no reply", {.drop = true}, "error while sending request: ", std::nullopt},
      {"not such JSON", {.body = R"({"access_token":"secret-tok","expires_in":"soon"})"}, "token reply", 200},
  };
  p.Start();
  for (const auto& cs : cases) {
    p.server().ClearRecords();
    // Only one bad reply is queued. A second login would no longer meet it, so a hidden retry
    // would show up as a success or as an extra request.
    p.server().Queue("POST", TokenPath, cs.reply);
    auto c = NewClient();
    auto st = c.CleanWorkspace();
    ASSERT_FALSE(st) << cs.name;
    EXPECT_THAT(st.error().text(), HasSubstr(cs.want)) << cs.name;
    EXPECT_THAT(st.error().text(), HasSubstr("Path: imports/dataProtector/dataProtectorV10/client.cpp")) << cs.name;
    // The unreadable token reply contains a usable token next to the bad expires_in, so this error
    // must not quote the body as other reply errors do.
    EXPECT_THAT(st.error().text(), ::testing::Not(HasSubstr("secret-tok"))) << cs.name;
    EXPECT_EQ(st.error().status(), cs.status) << cs.name;
    // One try, no back-off, nothing else asked.
    EXPECT_EQ(p.server().Requests().size(), 1u) << cs.name;
    EXPECT_TRUE(clock.Sleeps().empty()) << cs.name;
  }
}

// The renewal is allowed once per client, not once per request. The first list spends it: 401, new
// login, same request again with the second token. The 401 of the next list then fails the call
// although that request was never repeated.
TEST_F(ClientTest, FirstUnauthorizedRenewsOnceSecondFails) {
  p.server().Queue("GET", BackupSpecPath, {.status = 401, .body = "expired"});
  p.server().Queue("GET", ObjectOpsPath, {.status = 401, .body = "expired again"});
  p.server().Queue("POST", TokenPath, {.body = R"({"access_token":"first","expires_in":3600})"});
  p.server().Queue("POST", TokenPath, {.body = R"({"access_token":"second","expires_in":3600})"});
  p.Start();
  auto c = NewClient();
  auto lists = c.GetPolicies();
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error().text(),
            "request error: expired again\n Status: 401 Unauthorized\n URL: https://127.0.0.1:7116" +
                std::string(ObjectOpsPath));
  EXPECT_EQ(lists.error().status(), 401);
  EXPECT_TRUE(c.Token().Retried);
  EXPECT_EQ(To("POST", TokenPath).size(), 2u);
  auto specs = To("GET", BackupSpecPath);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].Header("Authorization"), "Bearer first");
  EXPECT_EQ(specs[1].Header("Authorization"), "Bearer second");
  EXPECT_EQ(To("GET", ObjectOpsPath).size(), 1u);  // the second 401 is not tried again
}

// Only a missing reply is tried again; an HTTP status, even a 500, is final after one try. Eight
// tries give eight waits, because the wait also follows the last failed try, 123.5 seconds in all
// on the fake clock.
TEST_F(ClientTest, TriesWithoutReplyAndStatusFailures) {
  struct Case {
    const char* name;
    testsupport::Fixture reply;
    size_t tries;
    std::vector<milliseconds> sleeps;
    const char* want;
  } cases[] = {
      {"no reply", {.drop = true}, 8,
       {milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000),
        milliseconds(16000), milliseconds(32000), milliseconds(60000)},
       "error while sending request: "},
      {"500", {.status = 500, .body = "boom"}, 1, {}, "request error: boom\n Status: 500 Internal Server Error\n URL: "},
      {"403", {.status = 403, .body = "no"}, 1, {}, "Status: 403 Forbidden"},
      {"long body quoted in part", {.status = 500, .body = std::string(10000, 'z')}, 1, {}, " (10000 bytes)\n Status: 500"},
  };
  p.Start();
  for (const auto& cs : cases) {
    p.server().ClearRecords();
    clock.ClearSleeps();
    // A standing route answers every try alike, whereas a queued reply would serve only the first.
    p.server().Route("POST", SessionsPath, cs.reply);
    auto c = NewClient();
    auto list = c.GetSessions("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
    ASSERT_FALSE(list) << cs.name;
    EXPECT_THAT(list.error().text(), HasSubstr(cs.want)) << cs.name;
    // A long body is cut before it goes into the error and its full length is given instead, so
    // 10000 bytes of body still yield a text below 4296 bytes.
    EXPECT_LT(list.error().text().size(), 4096u + 200u) << cs.name;
    EXPECT_EQ(To("POST", SessionsPath).size(), cs.tries) << cs.name;
    EXPECT_EQ(clock.Sleeps(), cs.sleeps) << cs.name;
  }
}

// Pages of 50 are asked for at offsets 0, 50 and 100; the next offset, 150, lies past the reported
// total of 120. The result has 50 + 50 + 1 = 101 rows, so the total is not a promise of how many
// rows arrive.
TEST_F(ClientTest, SessionListsArePagedByOffset) {
  std::vector<std::string> page;
  for (int i = 0; i < 50; ++i) page.push_back(SessionJson({.name = "s" + std::to_string(i), .id = "i"}));
  p.Sessions(Backups, page, 120, 0);
  p.Sessions(Backups, page, 120, 50);
  p.Sessions(Backups, {SessionJson({.name = "last", .id = "i", .end = std::nullopt})}, 120, 100);
  p.Sessions(Restores, {SessionJson({.name = "r1", .id = "9", .typeName = "RESTORE", .end = ""})}, 0);
  p.Start();
  auto c = NewClient();
  auto list = c.GetSessions("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 101u);
  EXPECT_EQ(list->back().Name, "last");
  EXPECT_FALSE(list->back().EndTime);
  EXPECT_EQ((*list)[0].EndTime, "2024-05-01T01:30:00Z");
  EXPECT_EQ((*list)[0].BackupSpecification, "Datalist daily");

  auto restores = c.GetRestoreSessions("2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
  ASSERT_TRUE(restores) << restores.error().text();
  ASSERT_EQ(restores->size(), 1u);
  // Absent and empty must stay apart, since only an absent or null end time means that the session
  // is still going on.
  EXPECT_EQ((*restores)[0].EndTime, "");  // an empty end time counts as present

  auto calls = To("POST", SessionsPath);
  std::vector<std::string> queries;
  for (const auto& r : calls) queries.push_back(r.query);
  EXPECT_THAT(queries, ElementsAre("includeTotalCount=true&pageOffset=0&pageSize=50",
                                   "includeTotalCount=true&pageOffset=50&pageSize=50",
                                   "includeTotalCount=true&pageOffset=100&pageSize=50",
                                   "includeTotalCount=true&pageOffset=0&pageSize=50"));
  // Both sides are parsed first, so the order of keys is free, but the order of the type names in
  // the array is compared.
  EXPECT_EQ(nlohmann::json::parse(calls[0].body),
            nlohmann::json::parse(R"({"typeName":["BACKUP","COPY","VERIFICATION","REPLICATION"],)"
                                  R"("fromTime":"2024-05-01T00:00:00Z","toTime":"2024-05-02T00:00:00Z"})"));
  // Index 3 is the restore request, since the backup list took the first three calls.
  EXPECT_EQ(nlohmann::json::parse(calls[3].body)["typeName"], nlohmann::json::parse(R"(["RESTORE"])"));
}

// A slash inside a name becomes %2F and so stays within one path segment, a space becomes a plus,
// and a question mark cannot start the query. The name of two dots is escaped as well, because as
// a plain segment it would mean the parent path.
TEST_F(ClientTest, SessionNamesAreWrittenAsQueryComponents) {
  p.Session("2024/05/01-7", SessionJson({.name = "2024/05/01-7", .id = "7"}));
  p.Start();
  auto c = NewClient();
  auto s = c.GetSession("2024/05/01-7");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Id, "7");
  ASSERT_TRUE(c.GetSessionObjects("Daily FS"));
  ASSERT_TRUE(c.GetSessionMessages("a?b", std::nullopt));
  ASSERT_TRUE(c.GetSession(".."));
  std::vector<std::string> targets;
  // The raw target is compared because it still shows the escapes. Keeping only GET drops the
  // login.
  for (const auto& r : p.server().Requests())
    if (r.method == "GET") targets.push_back(r.target);
  EXPECT_THAT(targets, ElementsAre("/api/v1/sessions/2024%2F05%2F01-7",
                                   "/api/v1/sessions/Daily+FS/objects?includeTotalCount=true&pageOffset=0&pageSize=50",
                                   "/idb/sessions/a%3Fb/messages?retainFormatting=true",
                                   "/api/v1/sessions/%2E%2E"));
}

// Not found is told by the reply's status, never by the error's text (which holds the URL and the body).
TEST_F(ClientTest, NotFoundIsTheStatusOnly) {
  struct Case {
    const char* name;
    testsupport::Fixture reply;
    bool ok;
  } cases[] = {
      {"404", {.status = 404, .body = "gone"}, true},
      {"500 naming 404", {.status = 500, .body = "upstream said 404"}, false},
      {"400 naming 404", {.status = 400, .body = "404"}, false},
      {"no reply", {.drop = true}, false},
  };
  p.Start();
  // The name itself contains 404, so the URL quoted in each status error does too. Together with
  // the bodies that mention 404, this would mislead a check that searched the text.
  const std::string name = "2024/05/01-404";
  for (const auto& cs : cases) {
    p.server().Route("GET", "/api/v1/sessions/" + name, cs.reply);
    p.server().Route("GET", "/api/v1/sessions/" + name + "/objects", cs.reply);
    p.server().Route("GET", "/idb/sessions/" + name + "/messages", cs.reply);
    auto c = NewClient();
    auto s = c.GetSession(name);
    auto objects = c.GetSessionObjects(name);
    auto messages = c.GetSessionMessages(name, "warning");
    EXPECT_EQ(bool(s), cs.ok) << cs.name;
    EXPECT_EQ(bool(objects), cs.ok) << cs.name;
    EXPECT_EQ(bool(messages), cs.ok) << cs.name;
    if (cs.ok) {
      EXPECT_EQ(s->Name, "");
      EXPECT_FALSE(s->EndTime);
      EXPECT_TRUE(objects->empty());
      EXPECT_TRUE(messages->empty());
    } else {
      EXPECT_THAT(s.error().text(), HasSubstr("Path: imports/dataProtector/dataProtectorV10/client.cpp")) << cs.name;
    }
  }
}

// A 404 on a later page ends the list without an error: 50 of the announced 120 objects come back
// after two requests. A record of the wrong type, here a number as client, fails the whole call
// instead.
TEST_F(ClientTest, ObjectPagingStopsAtNotFoundWithWhatItHas) {
  std::vector<std::string> page;
  for (int i = 0; i < 50; ++i) page.push_back(ObjectJson("host" + std::to_string(i % 3), 10));
  p.Objects("s1", page, 120, 0);
  p.server().Route("GET", "/api/v1/sessions/s1/objects", {.status = 404, .body = "{}"},
                   "includeTotalCount=true&pageOffset=50&pageSize=50");
  // The object has no data protection part, and its fields stay empty. The reported total of 0
  // does not discard the row that came with it.
  p.Objects("s2", {R"({"client":"c","size":5})"}, 0);
  p.Objects("bad", {R"({"client":7})"});
  p.Start();
  auto c = NewClient();
  auto objects = c.GetSessionObjects("s1");
  ASSERT_TRUE(objects) << objects.error().text();
  EXPECT_EQ(objects->size(), 50u);
  EXPECT_EQ((*objects)[1].Client, "host1");
  auto one = c.GetSessionObjects("s2");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].DataProtection_.ProtectionTime, "");
  auto bad = c.GetSessionObjects("bad");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("Debug Data"));
  EXPECT_EQ(To("GET", "/api/v1/sessions/s1/objects").size(), 2u);
}

// The same session has two message lists, told apart by the level in the request. Passing no level
// leaves the filter out and brings back both the normal and the major message.
TEST_F(ClientTest, MessagesWithAndWithoutLevel) {
  p.SessionMessages("s1", Messages({MessageJson({"a", "b"}, "warning")}));
  p.SessionMessages("s1", Messages({MessageJson({"x"}, "normal"), MessageJson({"y"}, "major")}), "");
  p.Start();
  auto c = NewClient();
  auto warnings = c.GetSessionMessages("s1", "warning");
  ASSERT_TRUE(warnings);
  ASSERT_EQ(warnings->size(), 1u);
  EXPECT_THAT((*warnings)[0].Strings, ElementsAre("a", "b"));
  auto all = c.GetSessionMessages("s1", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

// A complete command returns its lines directly, with no read of the output. Otherwise the client
// waits one second before each read and makes at most six reads. A 500, or a 404 with the phrase
// about the output file, means not ready yet.
TEST_F(ClientTest, CommandCompleteOrPolledOutput) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string commandReply;
    std::vector<testsupport::Fixture> queued;  // replies of the output GET, before the standing one
    testsupport::Fixture standing;
    std::vector<std::string> want;
    size_t gets;
    std::vector<milliseconds> sleeps;
  };
  // The run id has a space in it to show that it is escaped in the query, as runId=run+7.
  const std::string running = R"({"result":{"cli_output":[],"status":"running","runid":"run 7"}})";
  const testsupport::Fixture notYet{.status = 404, .body = R"({"message":"Output file not Found"})"};
  const testsupport::Fixture busy{.status = 500, .body = "{}"};
  const testsupport::Fixture done{.body = R"({"output":{"output":["VM Name : vm01"],"command":"omnidb"}})"};
  const testsupport::Fixture refused{.status = 403, .body = "no"};
  const Case cases[] = {
      {"complete", CommandComplete({"VM Name: a", "b"}), {}, refused, {"VM Name: a", "b"}, 0, {}},
      {"ready at the third read", running, {notYet, busy}, done, {"VM Name : vm01"}, 3,
       {seconds(1), seconds(1), seconds(1)}},
      {"never ready", running, {busy}, notYet, {}, 6,
       {seconds(1), seconds(1), seconds(1), seconds(1), seconds(1), seconds(1)}},
      {"refused", running, {}, refused, {}, 1, {seconds(1)}},
      {"404 without the phrase", running, {}, {.status = 404, .body = "{}"}, {}, 1, {seconds(1)}},
      {"no reply", running, {}, {.drop = true}, {}, 8,
       {seconds(1), milliseconds(500), seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32),
        seconds(60)}},
  };
  p.Start();
  for (const auto& cs : cases) {
    p.server().ClearRecords();
    clock.ClearSleeps();
    p.Omnidb("2024/05/01-9", cs.commandReply);
    for (const auto& f : cs.queued) p.server().Queue("GET", OutputPath, f, "runId=run+7");
    p.server().Route("GET", OutputPath, cs.standing, "runId=run+7");
    auto c = NewClient();
    auto lines = c.GetSessionObjectsFromCommand("2024/05/01-9");
    // Giving up on the output is not an error: the call succeeds with no lines, so a caller cannot
    // tell a refused or late output from an empty one.
    ASSERT_TRUE(lines) << cs.name << ": " << lines.error().text();
    EXPECT_EQ(*lines, cs.want) << cs.name;
    EXPECT_EQ(To("GET", OutputPath).size(), cs.gets) << cs.name;
    EXPECT_EQ(clock.Sleeps(), cs.sleeps) << cs.name;
    auto posted = To("POST", CommandPath);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posted[0].body),
              nlohmann::json::parse(R"({"name":"omnidb","options":"-session 2024/05/01-9 -detail","wait":5000})"));
  }
}

// The name is placed unescaped in the option string of the command, where a space would let it add
// options such as -purge. Such names, and the empty one, are therefore refused before any command
// is posted.
TEST_F(ClientTest, OnlySessionIdsReachTheCommandBridge) {
  p.Start();
  auto c = NewClient();
  for (const char* name : {"2024/05/01-9 -purge", "x\" -all", "a;b", "", "n\nm"}) {
    auto r = c.GetSessionObjectsFromCommand(name);
    ASSERT_FALSE(r) << name;
    EXPECT_THAT(r.error().text(), HasSubstr("is not a session id")) << name;
  }
  EXPECT_TRUE(To("POST", CommandPath).empty());
}

// An unreadable output fails the call, whereas a refused one gives an empty list. The status
// queued leads to a read of the output just as running does.
TEST_F(ClientTest, CommandReplyNotJsonAndOutputNotJson) {
  p.Omnidb("a", "<html>");
  p.Omnidb("b", R"({"result":{"status":"queued","runid":"r2"}})");
  p.server().Route("GET", OutputPath, {.body = "<html>"}, "runId=r2");
  p.Start();
  auto c = NewClient();
  auto a = c.GetSessionObjectsFromCommand("a");
  ASSERT_FALSE(a);
  EXPECT_THAT(a.error().text(), ::testing::Not(HasSubstr("Path: ")));  // returned as it is
  auto b = c.GetSessionObjectsFromCommand("b");
  ASSERT_FALSE(b);
  EXPECT_THAT(b.error().text(), HasSubstr("Debug Data"));
  EXPECT_THAT(b.error().text(), HasSubstr("html"));
}

}  // namespace
}  // namespace dataProtectorV10
