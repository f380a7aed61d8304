/*
 * Exercises the importer at three depths: single requests and SQL texts, decoded replies, and
 * complete runs against a scripted server. The fixture tests give the server its answers, start it
 * and then call the client or the registered executor, while the reply and query tests call free
 * functions and need no server. Scripted answers are picked by a piece of the SQL text, so
 * rewording a SELECT can leave an answer unmatched. The last two tests follow a summary row
 * through retention, naming and logs, first to the send callback and then to the records read back
 * after a pass.
 */
#include "imports/IBMStorageProtect/IBMStorageProtectV8122/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/IBMStorageProtect/IBMStorageProtectV8122/execute.h"
#include "imports/registry.h"
#include "support/imports/IBMStorageProtect/product.h"
#include "support/imports/kit.h"

namespace IBMStorageProtectV8122 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ibm::Product;
using testsupport::ibm::Reply;
using testsupport::ibm::Time;

// Googletest builds a new fixture for each test, so scripted answers and recorded requests do not
// carry over from one test to the next.
class IBMClient : public testsupport::ImporterTest {
 protected:
  // Within the fixture this name hides the abstract Client class, which is why the tests hold the
  // result with auto. The suffix is joined to the server address to try other spellings of the
  // configured address.
  std::shared_ptr<IBMStorageProtectClient> Client(const std::string& suffix = "") {
    return GetClient({oc.url() + suffix, "admin", "pa:ss"});
  }
  Product oc;
};

// Both 201 and 200 count as success here: the first route answers 201, and the double-slash route
// sets no status of its own. A 204 is an error although it is in the 2xx range, because a reply
// without a body has no rows to decode.
TEST_F(IBMClient, RequestShapeAndStatuses) {
  oc.server().Route("POST", "/oc/api/cli/issueCommand", {.status = 201, .body = "[]"});
  oc.server().RouteBody("POST", "/oc/api/cli/issueCommand", "SELECT 204", {.status = 204});
  oc.server().RouteBody("POST", "/oc/api/cli/issueCommand", "SELECT 500", {.status = 500, .body = "db down"});
  oc.server().Route("POST", "//oc/api/cli/issueCommand", {.body = "[]"});
  oc.Start();
  auto c = Client();
  ASSERT_TRUE(c->makeRequestPost("/cli/issueCommand", "SELECT 1"));
  auto r = oc.server().Requests()[0];
  EXPECT_EQ(r.body, "SELECT 1");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("OC-API-VERSION"), "1.0");
  // The password contains a colon, the character Basic authentication also uses as its separator,
  // so it must go into the header unescaped.
  EXPECT_EQ(r.Header("Authorization"), "Basic YWRtaW46cGE6c3M=");

  auto noContent = c->makeRequestPost("/cli/issueCommand", "SELECT 204");
  ASSERT_FALSE(noContent);
  EXPECT_EQ(noContent.error().status(), 204);
  auto failed = c->makeRequestPost("/cli/issueCommand", "SELECT 500");
  ASSERT_FALSE(failed);
  // The error text carries the path as it was passed in, without the address or "/oc/api", and
  // repeats the SQL, so a failed query can be recognised from the message alone.
  EXPECT_EQ(failed.error().text(),
            "status: 500 Internal Server Error. path: /cli/issueCommand. response body: db down. request body: SELECT 500");
  // The address is used as it stands: a trailing slash gives two.
  ASSERT_TRUE(Client("/")->makeRequestPost("/cli/issueCommand", "SELECT 2"));
  EXPECT_EQ(oc.server().Requests().back().path, "//oc/api/cli/issueCommand");
}

// Rows are flattened over both array levels in reply order, so A and B from the first inner array
// come before C from the second. Empty arrays at any of the three depths give no rows and no
// error, but one field of the wrong kind fails the whole reply.
TEST(IBMReplies, RowsOfEveryResultObject) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;  // schedule names
    bool fails;
  } cases[] = {
      {"empty outer", "[]", {}, false},
      {"empty inner", "[[]]", {}, false},
      {"empty items", R"([[{"items":[]}]])", {}, false},
      {"several result objects",
       R"([[{"items":[{"SCHEDULE_NAME":"A"}]},{"items":[{"SCHEDULE_NAME":"B"}]}],[{"items":[{"SCHEDULE_NAME":"C"}]}]])",
       {"A", "B", "C"}, false},
      {"not the nested form", R"({"items":[]})", {}, true},
      {"a number where a text is", R"([[{"items":[{"SCHEDULE_NAME":7}]}]])", {}, true},
  };
  for (const auto& c : cases) {
    auto rows = ReadRows<policyItem>(c.body);
    ASSERT_EQ(!rows, c.fails) << c.name;
    if (!rows) continue;
    std::vector<std::string> got;
    for (const auto& r : *rows) got.push_back(r.ScheduleName);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Null and empty text must stay distinct in optional columns: a null domain reads as absent,
  // while an empty TCP name reads as a present empty string. These rows also lack SCHEDULE_NAME
  // and NODE_NAME, so missing keys are accepted.
  auto optional = ReadRows<policyItem>(R"([[{"items":[{"DOMAIN_NAME":null,"TCP_NAME":""},{"DOMAIN_NAME":"D"}]}]])");
  ASSERT_TRUE(optional);
  EXPECT_FALSE((*optional)[0].DomainName);
  EXPECT_EQ((*optional)[0].TcpName, std::optional<std::string>(""));
  EXPECT_EQ((*optional)[1].DomainName, std::optional<std::string>("D"));
}

TEST(IBMQueries, FilledTexts) {
  // Both time bounds go into the text as quoted literals exactly as given, so they must already be
  // in the "YYYY-MM-DD hh:mm:ss" form.
  EXPECT_EQ(RestoreQuery("2024-05-01 00:00:00", "2024-05-02 00:00:00"),
            "SELECT NUMBER AS SESSION_ID, N.DOMAIN_NAME, ENTITY AS NODE_NAME, N.TCP_NAME, START_TIME, END_TIME, "
            "COMPLETION_CODE AS STATUS, BYTES, FAILED FROM SUMMARY_EXTENDED SE LEFT JOIN NODESVIEW N ON SE.ENTITY = "
            "N.NODE_NAME WHERE ACTIVITY IN ('RESTORE', 'RETRIEVE', 'IMAGERESTORE') AND END_TIME BETWEEN "
            "'2024-05-01 00:00:00' AND '2024-05-02 00:00:00'");
  // The span is cut to one hour; the archive query for ARCHIVE; a quote in a node name doubled.
  EXPECT_THAT(RetentionQuery(100, 99999, "O'NODE", "BACKUP"),
              HasSubstr("BACKUP_DATE BETWEEN TIMESTAMP('1970-01-01 00:00:00') + 100 SECONDS AND "
                        "TIMESTAMP('1970-01-01 00:00:00') + 3700 SECONDS AND B.NODE_NAME = 'O''NODE' ORDER BY"));
  // A span of 100 seconds is under the one-hour limit, so the end stays at 200, whereas above 100
  // + 3600 gave 3700.
  EXPECT_THAT(RetentionQuery(100, 200, "N", "ARCHIVE"),
              HasSubstr("+ 100 SECONDS AND TIMESTAMP('1970-01-01 00:00:00') + 200 SECONDS AND A.NODE_NAME = 'N' ORDER BY"));
  EXPECT_THAT(RetentionQuery(100, 200, "N", "ARCHIVE"), ::testing::StartsWith("SELECT TO_CHAR(ARCG.RETVER) AS RETONLY"));

  // The part shared by all the log queries. Its bounds are seconds added to the epoch timestamp,
  // so the caller has to shift them to the server's clock first.
  const std::string base =
      "SELECT DATE_TIME, MESSAGE FROM ACTLOG WHERE DATE_TIME BETWEEN TIMESTAMP('1970-01-01 00:00:00') + 10 SECONDS "
      "AND TIMESTAMP('1970-01-01 00:00:00') + 20 SECONDS AND SEVERITY IN ('W', 'E', 'D', 'S')";
  // The cases show which filters appear for which input. A schedule adds a second condition beside
  // each node condition, a session list adds the final SESSION filter, and a database backup
  // filters on PROCESS instead and drops the node part. The uneven spaces belong to the expected
  // text, since the comparison is exact.
  struct Case {
    const char* name;
    std::string node, schedule, sessions, type;
    std::optional<std::string> want;
  } cases[] = {
      {"schedule and sessions", "N'1", "DAILY", "12,15", "BACKUP",
       base + " AND ((ORIGINATOR = 'SERVER' AND NODENAME IS NULL AND SCHEDNAME IS NULL AND (MESSAGE LIKE '%N''1%'  "
              "AND MESSAGE LIKE '%DAILY%')) OR ((NODENAME = 'N''1'  AND SCHEDNAME = 'DAILY') OR (MESSAGE LIKE "
              "'%N''1%'  AND MESSAGE LIKE '%DAILY%'))) AND SESSION IN (12,15)"},
      {"node only", "N1", "", "", "BACKUP",
       base + " AND ((ORIGINATOR = 'SERVER' AND NODENAME IS NULL AND SCHEDNAME IS NULL AND (MESSAGE LIKE '%N1%' )) "
              "OR ((NODENAME = 'N1' ) OR (MESSAGE LIKE '%N1%' )))"},
      {"database backup by process", "", "", "77", "FULL_DBBACKUP",
       base + " AND ORIGINATOR = 'SERVER' AND NODENAME IS NULL AND SCHEDNAME IS NULL AND PROCESS IN (77)"},
      {"nothing to ask", "", "", "", "BACKUP", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LogsQuery(10, 20, c.node, c.schedule, c.sessions, c.type), c.want) << c.name;
}

// The summary query goes out before the events query, and a dropped connection ends GetJobSessions
// at once. The count of one proves that the second query was not sent.
TEST_F(IBMClient, ASummaryQueryFailingAtTheTransportSendsNoEventsQuery) {
  oc.server().RouteBody("POST", "/oc/api/cli/issueCommand", "FROM SUMMARY_EXTENDED AS SE", {.drop = true});
  oc.Start();
  auto r = Client()->GetJobSessions("2024-05-01 00:00:00", "2024-05-02 00:00:00");
  ASSERT_FALSE(r);
  EXPECT_EQ(oc.Queries().size(), 1u);
}

// One run with every kind of row. The summary row has an offset of 7200 seconds, so its instants
// and its server clock times differ and a mix-up of the two shows in the checks below. The events
// reply is empty, yet its query still counts among the six.
TEST_F(IBMClient, OnePassOfTheRun) {
  oc.Answer("FROM CLIENT_SCHEDULES CS",
            Reply({R"({"DOMAIN_NAME":"STANDARD","SCHEDULE_NAME":"DAILY","NODE_NAME":"NODE1","TCP_NAME":"10.0.0.1"})",
                   R"({"DOMAIN_NAME":null,"SCHEDULE_NAME":"ADMIN","NODE_NAME":"localhost","TCP_NAME":null})"}));
  oc.Answer("FROM SUMMARY_EXTENDED AS SE",
            Reply({R"({"DOMAIN_NAME":"STANDARD","SCHEDULE_NAME":"DAILY","NODE_NAME":"NODE1","TCP_NAME":"10.0.0.1",
                       "STATUS":"4","START_TIME":)" + Time(1714550400, 7200) + R"(,"END_TIME":)" + Time(1714554000, 7200) +
                   R"(,"SIZE":4096,"SESSION_ID":15,"ACTION":"INCREMENTAL","TYPE":"BACKUP","SEVERITY":"W",
                       "LOG_DATE":)" + Time(1714552000) + R"(,"LOG_MESSAGE":"ANR1234W worst","ACTIVITY_DETAILS":"",
                       "DAR":365,"DBR":30})"}));
  oc.Answer("FROM EVENTS E LEFT JOIN DOMAINSVIEW", Reply({}));
  oc.Answer("FROM BACKUPS B", Reply({R"({"RETONLY":"NOLIMIT","DEFAULT_RETONLY":"30"})"}));
  oc.Answer("FROM ACTLOG WHERE", Reply({R"({"DATE_TIME":)" + Time(1714550500) + R"(,"MESSAGE":"ANR0001E first"})"}));
  oc.Answer("ACTIVITY IN ('RESTORE'",
            Reply({R"({"SESSION_ID":20,"START_TIME":)" + Time(1714560000) + R"(,"END_TIME":)" + Time(1714561000) +
                   R"(,"STATUS":0,"BYTES":512,"FAILED":1})"}));
  oc.Start();
  http::types::RetrieveConnectionParamsResponse params;
  params.Result.Settings = {{"api_url", oc.url()}, {"username", "admin"}, {"password", "pw"}};
  testsupport::SendRecorder send;
  // The dates carry a +02:00 offset while the zone argument is UTC. The summary query below
  // contains 02:00:00, which shows that the clock time of the text is used and the zone is not
  // applied.
  auto st = imports::FindExecutor("IBM Storage Protect", "8122")
                ->Execute({}, params, "2024-05-01T02:00:00+02:00", "2024-05-02T02:00:00+02:00", utils::Zone::UTC(),
                          send.Callback());
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(send.calls, 1);
  ASSERT_EQ(send.sessions.size(), 1u);
  const auto& s = send.sessions[0];
  EXPECT_EQ(s.PolicyName, "DAILY (STANDARD)");
  EXPECT_EQ(s.Status, "4");
  // The lookup returned NOLIMIT, which wins over the default of 30 and adds 9999 days of 86400
  // seconds to the start instant.
  EXPECT_EQ(s.ExpirationAt, 1714550400LL + 863913600LL);
  EXPECT_EQ(s.Assets, R"x([{"name":"NODE1 (10.0.0.1)"}])x");
  // The activity-log row comes first and the summary row's own worst message is appended, because
  // the log reply did not contain it. The code of an entry is its text up to the first space.
  EXPECT_EQ(s.Logs, R"([{"date":"1714550500","error_code":"ANR0001E","message":"ANR0001E first"},)"
                    R"({"date":"1714552000","error_code":"ANR1234W","message":"ANR1234W worst"}])");
  // Both entries come from the schedule rows. The session has a schedule name, so it adds no
  // policy of its own, and the second name has no brackets because its domain is null.
  ASSERT_EQ(send.policies.size(), 2u);
  EXPECT_EQ(send.policies[1].PolicyName, "ADMIN");
  ASSERT_EQ(send.restores.size(), 1u);
  // The restore completed with code 0 but had one failed object, which turns its status into -1.
  EXPECT_EQ(send.restores[0].Status, "-1");
  auto queries = oc.Queries();
  // The order is schedules, summary, events, retention, logs, restores, and the indexes below
  // depend on it.
  ASSERT_EQ(queries.size(), 6u);
  EXPECT_THAT(queries[1], HasSubstr("SE.END_TIME BETWEEN '2024-05-01 02:00:00' AND '2024-05-02 02:00:00'"));
  // Start 1714550400 and end 1714554000 are each moved by the 7200-second offset, since the server
  // compares against its own clock.
  EXPECT_THAT(queries[3], HasSubstr("+ 1714557600 SECONDS AND TIMESTAMP('1970-01-01 00:00:00') + 1714561200 SECONDS"));
  EXPECT_THAT(queries[4], HasSubstr("+ 1714561205 SECONDS"));  // the log end + 5 s
  EXPECT_THAT(queries[4], HasSubstr("SESSION IN (15)"));
}

// The summary row has status 0 and no severity, so it counts as successful and needs no log query.
// No retention answer is scripted, so the expiration must come from the archive retention in the
// row: 30 days, or 2592000 seconds, after the start.
TEST(IBMPass, TheCentralServerReceivesTheRecords) {
  testsupport::TrustTestCA trust;
  Product oc;
  oc.Answer("FROM CLIENT_SCHEDULES CS", Reply({R"({"DOMAIN_NAME":"STANDARD","SCHEDULE_NAME":"DAILY","NODE_NAME":"NODE1"})"}));
  oc.Answer("FROM SUMMARY_EXTENDED AS SE",
            Reply({R"({"SCHEDULE_NAME":"DAILY","NODE_NAME":"NODE1","STATUS":"0","START_TIME":)" + Time(1714550400) +
                   R"(,"END_TIME":)" + Time(1714551000) + R"(,"SIZE":10,"SESSION_ID":3,"ACTION":"SELECTIVE","TYPE":"ARCHIVE","DAR":30})"}));
  oc.Start();
  testsupport::PassRunner pass({.tool = "IBM Storage Protect", .version = "8122",
                                .settings = {{"api_url", oc.url()}, {"username", "admin"}, {"password", "pw"}},
                                .lastCollectDate = "2024-05-01T00:00:00Z"});
  auto r = pass.Run();
  EXPECT_TRUE(r.Succeeded()) << r.process.out;
  auto file = r.File();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->jobSessions.size(), 1u);
  EXPECT_EQ(file->jobSessions[0].type, "archive");
  EXPECT_EQ(file->jobSessions[0].level, "full");
  EXPECT_EQ(file->jobSessions[0].expiration_at, std::to_string(1714550400LL + 30 * 86400));  // the domain's retention
  ASSERT_EQ(file->policies.size(), 1u);
  EXPECT_EQ(file->policies[0].policy_name, "DAILY (STANDARD)");
}

}  // namespace
}  // namespace IBMStorageProtectV8122
