/*
 * Checks the four central-server calls end to end against a local HTTPS server that records
 * requests, verifies signatures and can be told what to answer. The CentralLink fixture points the
 * process-wide settings at that server and puts them back afterwards, so tests must not run at the
 * same time within one process. Most tests make a call and then compare the recorded request with
 * an expectation written out by hand, including the signature. The tests outside the fixture cover
 * the error-text functions and the date decoding, which need no server.
 */
#include "http/central.h"

#include <gtest/gtest.h>

#include <thread>

#include "database/database.h"
#include "http/payloads/payloads.h"
#include "support/http/central_server.h"
#include "utils/crypto.h"
#include "utils/json.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CentralCall;
using testsupport::CentralServer;

// Shared by both sides: the server is constructed with it and SetUp stores it as the signing
// secret, so signatures agree unless a test changes one of the two.
const std::string kSecret = "Abcdefgh-12345678-Ijklmnop-90123456-Qrstuvwx-Yz012345-ABCDEFGH-IJKLMNOP";

// Computes the expected signature directly from a payload text, without going through
// http::payloads, so a change in how a payload is put together shows up as a mismatch.
std::string Hmac(const std::string& payload) { return utils::crypto::HmacSha256Hex(kSecret, payload); }

// Process-wide settings of one test, restored afterwards.
class CentralLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: TearDown restores these by index, from 0 for the signing secret to 5 for
    // the end time. A new setting belongs at the end here and needs its own line there.
    saved_ = {variables::SigningSecret, variables::GUrl, variables::HubUrl, variables::CURRENT_VERSION,
              variables::StartTimeExecution, variables::EndTimeExecution};
    savedHub_ = variables::IsHubActive;
    savedTimeouts_ = http::centralTimeouts;
    variables::SigningSecret = kSecret;
    variables::CURRENT_VERSION = "1.5.20";
    variables::StartTimeExecution = "2024-05-01 10:00:00";
    variables::EndTimeExecution = "2024-05-02 09:50:00";
    variables::IsHubActive = false;
    // The fraction and the +02:00 offset are there for the settings test, which checks that the
    // offset survives decoding and that the fraction is gone when the time is formatted again.
    central.AddConnection({.connectionId = "conn-1", .tenantId = "tenant-1", .server = "srv-a", .toolName = "Commvault",
                           .settings = {{"api_url", "https://cv"}, {"username", "u"}},
                           .lastCollectDate = "2024-05-01T10:00:00.123+02:00"});
    central.Start();
    variables::GUrl = central.url();
    // Empty while the hub is off, so an upload sent to the hub by mistake would have no address to
    // reach.
    variables::HubUrl = "";
  }
  void TearDown() override {
    variables::SigningSecret = saved_[0];
    variables::GUrl = saved_[1];
    variables::HubUrl = saved_[2];
    variables::CURRENT_VERSION = saved_[3];
    variables::StartTimeExecution = saved_[4];
    variables::EndTimeExecution = saved_[5];
    variables::IsHubActive = savedHub_;
    // Lets CallsAreBounded shorten a limit without affecting later tests, and lets it expect the
    // default values at its start.
    http::centralTimeouts = savedTimeouts_;
  }

  // A real export file with one record of each kind.
  std::string ExportFile() {
    auto db = database::CreateEncryptedDatabase(dir.path(), "corvenal_2024-05-02_09-50-00_");
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a string.
    EXPECT_TRUE(db) << db.error().text();
    utils::JobSession s;
    s.PolicyName = "daily";
    s.Status = "success";
    s.SessionId = "42";
    EXPECT_TRUE(database::InsertJobSessions(*db, {s}));
    EXPECT_TRUE(database::InsertPolicies(*db, {{"daily", "vm-1"}}));
    EXPECT_TRUE(database::InsertRestoreEvidences(*db, {}));
    // Closed before the path is handed out, so that the tests upload and hash a finished file.
    EXPECT_TRUE(db->Close());
    return dir.file("corvenal_2024-05-02_09-50-00_.db");
  }

  // Looks through the bodies and header values of the requests that `central` recorded. It has to
  // run after the calls under test, since with nothing recorded it passes without checking
  // anything.
  void ExpectNoSecretSent() {
    for (const auto& r : central.Requests()) {
      EXPECT_EQ(r.body.find(kSecret), std::string::npos);
      for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find(kSecret), std::string::npos) << k;
    }
  }

  // Members are built in the order they are declared and destroyed in reverse, so this one exists
  // before `central` does and outlives it.
  testsupport::TrustTestCA trust;
  testsupport::TempDir dir;
  CentralServer central{kSecret};

 private:
  std::vector<std::string> saved_;
  bool savedHub_ = false;
  http::CentralTimeouts savedTimeouts_;
};

TEST_F(CentralLink, AddConnectionSendsTheSignedBodyAndNoAgentHeaders) {
  auto res = http::AddConnection("conn-1", "agent-7");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->Result.Data.Name, "srv-a");
  EXPECT_EQ(res->Result.Data.Tool.Name, "Commvault");
  EXPECT_EQ(res->Result.Data.TenantId, "tenant-1");
  EXPECT_EQ(res->Result.Data.ConnectionId, "conn-1");
  // `at` throws when the key is absent, so a missing setting fails the test instead of comparing
  // with an empty text.
  EXPECT_EQ(res->Result.Data.Settings.at("username"), "u");

  auto reqs = central.Requests(CentralCall::Activate);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/central/connections/conn-1/activate");
  EXPECT_EQ(r.body, R"({"agent_id":"agent-7"})");
  EXPECT_TRUE(r.signatureOk);
  // The payload is spelled out literally, which pins its bytes: an added space or another key name
  // would change the signature.
  EXPECT_EQ(r.Header("X-Connection-Agent-Signature"), Hmac(R"({"agent_id":"agent-7"})"));
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // At activation the agent has no tenant yet; the tenant id arrives in this very reply. Zero
  // occurrences shows that the two headers are left out, not sent empty.
  EXPECT_EQ(r.HeaderCount("X-Connection-Agent-Id"), 0u);
  EXPECT_EQ(r.HeaderCount("X-Tenant"), 0u);
  ExpectNoSecretSent();
}

TEST_F(CentralLink, RetrieveConnectionParamsSignsTheEmptyPayload) {
  // Has no last collection date, which gives the zero-time case checked below. Two connections are
  // also needed to show that the signature does not depend on which one is asked for.
  central.AddConnection({.connectionId = "conn-2", .tenantId = "tenant-2"});
  auto one = http::RetrieveConnectionParams("conn-1", "agent-7", "tenant-1");
  ASSERT_TRUE(one) << one.error().text();
  auto two = http::RetrieveConnectionParams("conn-2", "agent-8", "tenant-2");
  ASSERT_TRUE(two) << two.error().text();

  EXPECT_EQ(one->Result.Setting("api_url"), "https://cv");
  EXPECT_EQ(one->Result.Setting("missing"), "");
  // +02:00 is 2 * 3600 = 7200 seconds east of UTC. The zone is compared apart from the instant,
  // because a conversion to UTC would keep the instant and lose the offset.
  EXPECT_EQ(one->Result.LastCollectDate.zone, utils::Zone::Fixed(2 * 3600)) << "the offset becomes the zone";
  EXPECT_EQ(utils::FormatRFC3339(one->Result.LastCollectDate), "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(two->Result.LastCollectDate.unix, utils::ZeroTimeUnix) << "null gives the zero time";
  EXPECT_TRUE(two->Result.LastCollectDate.zone.IsUTC());

  auto reqs = central.Requests(CentralCall::Settings);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("X-Connection-Agent-Signature"), Hmac(""));
  EXPECT_EQ(reqs[1].Header("X-Connection-Agent-Signature"), Hmac("")) << "the same for every connection";
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/connections/conn-1/agent/settings");
  EXPECT_EQ(reqs[0].Header("X-Connection-Agent-Id"), "agent-7");
  EXPECT_EQ(reqs[0].Header("X-Tenant"), "tenant-1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_TRUE(reqs[0].body.empty());
  // Counting catches duplicates that Header() might hide: AgentHeaders appends, so a header that
  // was also in the assigned list would be sent twice.
  for (const auto& r : reqs)
    for (const char* h : {"X-Connection-Agent-Signature", "X-Connection-Agent-Id", "X-Tenant", "Accept", "Content-Type"})
      EXPECT_EQ(r.HeaderCount(h), 1u) << h;
}

TEST_F(CentralLink, ImportDataUploadsTheFileAsSignedMultipart) {
  const std::string path = ExportFile();
  auto status = http::ImportData({.Name = "data", .Dir = path}, "conn-1", "agent-7", "tenant-1",
                                 "2024-05-01T10:00:00+02:00", "2024-05-02T09:50:00+02:00");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 200);

  auto uploads = central.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& up = uploads[0];
  // The order is part of the check: the dates come first and the file last, because ImportData
  // splices the file's bytes into the last part.
  EXPECT_EQ(up.partNames, (std::vector<std::string>{"started_at", "ended_at", "data"}));
  EXPECT_EQ(up.startedAt, "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(up.endedAt, "2024-05-02T09:50:00+02:00");
  EXPECT_EQ(up.fileName, "corvenal_2024-05-02_09-50-00_.db");
  EXPECT_EQ(up.fileContentType, "application/octet-stream");
  // Byte equality covers the splice itself. A head or tail cut one byte off would shift the
  // content or break the closing line.
  EXPECT_EQ(up.bytes, testsupport::ReadFile(path));
  EXPECT_EQ(up.agentId, "agent-7");
  EXPECT_EQ(up.tenantId, "tenant-1");
  // Set when the server could decrypt the upload with the shared secret; otherwise decryptError
  // says why not. The rows checked next therefore went through sealing, sending and opening.
  ASSERT_TRUE(up.file) << up.decryptError;
  ASSERT_EQ(up.file->jobSessions.size(), 1u);
  EXPECT_EQ(up.file->jobSessions[0].policy_name, "daily");
  ASSERT_EQ(up.file->policies.size(), 1u);
  EXPECT_EQ(up.file->policies[0].asset_name, "vm-1");

  auto reqs = central.Requests(CentralCall::Inventory);
  ASSERT_EQ(reqs.size(), 1u);
  // Hashed here from the file on disk, so the signature check does not rely on the digest that the
  // upload computed for itself.
  const std::string digest = utils::crypto::Hex(utils::crypto::Sha256(testsupport::ReadFile(path)));
  EXPECT_EQ(reqs[0].Header("X-Connection-Agent-Signature"),
            Hmac(R"({"data":")" + digest + R"(","ended_at":"2024-05-02T09:50:00+02:00","started_at":"2024-05-01T10:00:00+02:00"})"));
  EXPECT_TRUE(reqs[0].Header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].path, "/connections/conn-1/agent/data-collect/inventory");
  // `value_or("")` turns a failure to hash into a plain mismatch instead of an access to an empty
  // result.
  EXPECT_EQ(http::payloads::Hash256FromFilePath(path).value_or(""), digest);
  ExpectNoSecretSent();

  // Opening the file fails before a request is built, so the error has no reply to take a status
  // from.
  auto missing = http::ImportData({.Name = "data", .Dir = dir.file("gone.db")}, "conn-1", "a", "t", "s", "e");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().status()) << "no reply, no status";
}

TEST_F(CentralLink, SendLogsReportsTheStackWithTheAdjustedStatus) {
  using L = variables::Log;
  // `given` is the status passed to SendLogs, `sent` the one expected in both the body and the
  // signature. They differ in the rows where a warning (2) or an error (3) meets status 1.
  struct Case {
    const char* name;
    int given;
    std::vector<L> logs;
    int sent;
  };
  for (const auto& c : std::vector<Case>{{"info only stays success", 1, {{"2024-05-02 09:50:01", 1, "ok"}}, 1},
                                         {"a warning turns success into error", 1, {{"d", 1, "a"}, {"d", 2, "w"}}, 2},
                                         {"an error too", 1, {{"d", 3, "e"}}, 2},
                                         {"error stays error", 2, {{"d", 1, "i"}}, 2},
                                         {"empty stack", 1, {}, 1}}) {
    // Drops the requests of the previous row, so that exactly one is expected and index 0 belongs
    // to this row.
    central.ClearRecords();
    auto st = http::SendLogs("conn-1", "agent-7", "tenant-1", c.logs, c.given);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    auto reqs = central.Requests(CentralCall::Logs);
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_TRUE(reqs[0].signatureOk) << c.name << ": the signed payload carries the adjusted status";
    // Built with `sent`, so it would not match if SendLogs signed before adjusting the status.
    EXPECT_EQ(reqs[0].Header("X-Connection-Agent-Signature"),
              Hmac(R"({"current_version":"1.5.20","ended_at":"2024-05-02 09:50:00","started_at":"2024-05-01 10:00:00","status":)" +
                   std::to_string(c.sent) + "}"))
        << c.name;
    std::string messages;
    // Writes the expected JSON by hand, with keys in the order date, severity, message; doubled
    // braces are fmt's way to print one. The texts in the table need no escaping, which keeps this
    // simple.
    for (const auto& l : c.logs)
      messages += (messages.empty() ? "" : ",") + fmt::format(R"({{"date":"{}","severity":{},"message":"{}"}})", l.Date, l.Severity, l.Message);
    // Compares the whole body as text, fixing key order and spacing too. For the empty stack it
    // also shows that `messages` is sent as `[]`, not left out or null.
    EXPECT_EQ(reqs[0].body, fmt::format(R"({{"status":{},"current_version":"1.5.20","started_at":"2024-05-01 10:00:00","ended_at":"2024-05-02 09:50:00","messages":[{}]}})",
                                        c.sent, messages))
        << c.name;
    EXPECT_EQ(reqs[0].path, "/connections/conn-1/agent/data-collect/logs");
    EXPECT_EQ(reqs[0].Header("X-Tenant"), "tenant-1");
  }
}

TEST_F(CentralLink, SendLogsCutsLongMessages) {
  // One size just under the limit, one on it and one far above. A cut message is 2044 characters
  // plus three dots, 2047 in total, the same length as the longest one kept whole.
  const std::vector<size_t> sizes = {2047, 2048, 5000};
  std::vector<variables::Log> logs;
  for (size_t n : sizes) logs.push_back({"d", 1, std::string(n, 'x')});
  ASSERT_TRUE(http::SendLogs("conn-1", "a", "t", logs, 1));
  auto reports = central.LogReports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& m = reports[0]["messages"];
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]["message"].get<std::string>(), std::string(2047, 'x')) << "under the limit: whole";
  EXPECT_EQ(m[1]["message"].get<std::string>(), std::string(2044, 'x') + "...");
  EXPECT_EQ(m[2]["message"].get<std::string>(), std::string(2044, 'x') + "...");
}

TEST_F(CentralLink, OnlyTheUploadGoesToTheHub) {
  // A second server with the same secret and its own records, so the test can tell which of the
  // two addresses received a call.
  CentralServer hub{kSecret};
  hub.Start();
  variables::HubUrl = hub.url();
  variables::IsHubActive = true;
  const std::string path = ExportFile();
  ASSERT_TRUE(http::AddConnection("conn-1", "a"));
  ASSERT_TRUE(http::RetrieveConnectionParams("conn-1", "a", "t"));
  ASSERT_TRUE(http::ImportData({.Name = "data", .Dir = path}, "conn-1", "a", "t", "s", "e"));
  ASSERT_TRUE(http::SendLogs("conn-1", "a", "t", {}, 1));
  ASSERT_EQ(hub.Requests().size(), 1u);
  EXPECT_EQ(hub.Requests()[0].call, CentralCall::Inventory);
  // Activation, settings and log report: the three calls that stay on the main address even while
  // the hub is active.
  EXPECT_EQ(central.Requests().size(), 3u);
  EXPECT_TRUE(central.Requests(CentralCall::Inventory).empty());

  // HubUrl stays set, so this shows that the flag alone decides where the upload goes.
  variables::IsHubActive = false;
  ASSERT_TRUE(http::ImportData({.Name = "data", .Dir = path}, "conn-1", "a", "t", "s", "e"));
  EXPECT_EQ(central.Requests(CentralCall::Inventory).size(), 1u) << "hub off: the upload goes to the main address";
}

TEST(CentralStatusTexts, Tables) {
  const std::string support = "An unexpected error occurred, please check server status or contact support.";
  struct Case {
    int status;
    std::string body, want;
  };
  // The rows show the edges: "Message" is accepted for "message", `{}` gives "" rather than an
  // error, 409 and 415 are not in the list and give "", and from 500 on the body is not looked at.
  for (const auto& c : std::vector<Case>{{400, R"({"message":"bad"})", "bad"},
                                         {401, R"({"Message":"who"})", "who"},
                                         {403, R"({"message":"no"})", "no"},
                                         {404, "{}", ""},
                                         {422, "not json", "Error unmarshalling response body: "},
                                         {409, R"({"message":"dup"})", ""},
                                         {415, R"({"message":"x"})", ""},
                                         {200, R"({"message":"fine"})", ""},
                                         {500, "", support},
                                         {503, R"({"message":"down"})", support}}) {
    std::string got = http::ResponseError(c.body, c.status);
    // A wanted text ending in ": " is compared as a prefix, because what follows is the JSON
    // decoder's own wording.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.status << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.status;
    }
  }
  struct UploadCase {
    int status;
    std::string body, want;
    bool fails;
  };
  // Same idea for uploads, with three differences visible: 403 ignores its message, 415 has a
  // fixed text, and a 422 that is not JSON makes the Result fail, hence the extra `fails` column.
  for (const auto& c : std::vector<UploadCase>{{400, R"({"message":"bad"})", "bad", false},
                                               {401, R"({"message":"who"})", "who", false},
                                               {404, "{}", "", false},
                                               {422, "<html>", "", true},
                                               {403, R"({"message":"busy"})", "", false},
                                               {415, "", "Wrong version, you must update to the latest version!", false},
                                               {429, "", "", false},
                                               {502, "", support, false}}) {
    auto got = http::responseError(c.body, c.status);
    ASSERT_EQ(!got, c.fails) << c.status;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.status;
    }
  }
}

TEST_F(CentralLink, ReplyStatusesBecomeErrors) {
  struct Case {
    const char* name;
    CentralCall call;
    int status;
    std::string body;
    std::string want;           // error text; "" means no error
    std::optional<int> carried;  // status kept in the error (or returned by the upload)
  };
  const std::string support = "An unexpected error occurred, please check server status or contact support.";
  // The `carried` column tells the calls apart: a settings error with a message or the support
  // text has no status, while activation, upload and log errors keep theirs. The two upload rows
  // with an empty `want` expect the status back as the value.
  std::vector<Case> cases = {
      {"activate 502", CentralCall::Activate, 502, "<html>", support, 502},
      {"activate 404 with message", CentralCall::Activate, 404, R"({"message":"unknown token"})", "unknown token", 404},
      {"activate 404 without message", CentralCall::Activate, 404, "{}", "unexpected reply from the central server: status 404", 404},
      {"activate 405", CentralCall::Activate, 405, "{}", "unexpected reply from the central server: status 405", 405},
      {"activate 409", CentralCall::Activate, 409, R"({"message":"dup"})", "unexpected reply from the central server: status 409", 409},
      {"activate 429", CentralCall::Activate, 429, "", "unexpected reply from the central server: status 429", 429},
      {"settings 401 with message", CentralCall::Settings, 401, R"({"message":"revoked"})", "revoked", std::nullopt},
      {"settings 401 without message", CentralCall::Settings, 401, "{}", "error retrieving connection params", 401},
      {"settings 403 without message", CentralCall::Settings, 403, "{}", "error retrieving connection params", 403},
      {"settings 409", CentralCall::Settings, 409, "{}", "unexpected reply from the central server: status 409", 409},
      {"settings 500", CentralCall::Settings, 500, "{}", support, std::nullopt},
      {"upload 415", CentralCall::Inventory, 415, "", "Wrong version, you must update to the latest version!", 415},
      {"upload 403 is no error", CentralCall::Inventory, 403, R"({"message":"busy"})", "", 403},
      {"upload 409 is no error", CentralCall::Inventory, 409, "{}", "", 409},
      {"upload 401", CentralCall::Inventory, 401, R"({"message":"bad signature"})", "bad signature", 401},
      {"upload 500", CentralCall::Inventory, 500, "", support, 500},
      {"logs 200 is a failure", CentralCall::Logs, 200, R"({"ok":true})", R"(error sending logs: {"ok":true})", 200},
      {"logs 500", CentralCall::Logs, 500, "down", "error sending logs: down", 500},
      // Long bodies and messages are quoted up to 4 KiB with their length.
      {"logs 500 with a long body", CentralCall::Logs, 500, std::string(50000, 'd'),
       "error sending logs: " + std::string(4096, 'd') + "... (50000 bytes)", 500},
      {"activate 404 with a long message", CentralCall::Activate, 404,
       R"({"message":")" + std::string(9000, 'm') + R"("})", std::string(4096, 'm') + "... (9000 bytes)", 404},
      {"upload 401 with a long message", CentralCall::Inventory, 401,
       R"({"message":")" + std::string(9000, 'm') + R"("})", std::string(4096, 'm') + "... (9000 bytes)", 401},
  };
  const std::string path = ExportFile();
  for (const auto& c : cases) {
    central.Script(c.call, c.status, c.body);
    // Both start empty for each row: `err` is filled when the call fails, `returned` when an
    // upload succeeds, so a value from an earlier row cannot leak in.
    std::optional<utils::Error> err;
    std::optional<int> returned;
    switch (c.call) {
      case CentralCall::Activate:
        if (auto r = http::AddConnection("conn-1", "a"); !r) err = r.error();
        break;
      case CentralCall::Settings:
        if (auto r = http::RetrieveConnectionParams("conn-1", "a", "t"); !r) err = r.error();
        break;
      case CentralCall::Inventory:
        if (auto r = http::ImportData({.Name = "data", .Dir = path}, "conn-1", "a", "t", "s", "e"); !r) err = r.error();
        else returned = *r;
        break;
      case CentralCall::Logs:
        if (auto r = http::SendLogs("conn-1", "a", "t", {}, 1); !r) err = r.error();
        break;
    }
    if (c.want.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err->text();
      // Reached by the 403 and 409 upload rows alone, where the returned value must equal the
      // scripted status.
      EXPECT_EQ(returned, c.carried) << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err->text(), c.want) << c.name;
      EXPECT_EQ(err->status(), c.carried) << c.name;
    }
  }
  // A body that does not decode: the decoder's error, no status.
  central.Script(CentralCall::Settings, 200, "not json");
  // Status 200 passes the status checks, so the failure comes from the final decoding step, which
  // attaches no status.
  auto bad = http::RetrieveConnectionParams("conn-1", "a", "t");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().status());
  // Nor does a long one quote more than 4 KiB of it.
  central.Script(CentralCall::Settings, 200, R"({"result": ")" + std::string(100000, 'r') + "\x01");
  auto longBad = http::RetrieveConnectionParams("conn-1", "a", "t");
  ASSERT_FALSE(longBad);
  // Leaves 4200 - 4096 = 104 bytes for the decoder's own words around the quoted part. The failure
  // output is cut to 200 characters, to keep a long text out of the log.
  EXPECT_LT(longBad.error().text().size(), 4200u) << longBad.error().text().substr(0, 200);
}

TEST_F(CentralLink, IdentifiersStayOneSegment) {
  // The pasted token is trimmed and goes into the path as one encoded segment.
  central.AddConnection({.connectionId = "a/../b?x#y", .tenantId = "t"});
  // Unescaped, the slashes would split the token into several segments, `?` would start a query
  // and `#` a fragment. The server must see the same id again after decoding, without the
  // surrounding spaces and newline.
  auto res = http::AddConnection("  a/../b?x#y \n", "agent");
  ASSERT_TRUE(res) << res.error().text();
  auto reqs = central.Requests(CentralCall::Activate);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].connectionId, "a/../b?x#y");

  // A lone `..` means the parent segment in a URL path, so sent as it stands it could change the
  // address instead of naming a connection.
  central.AddConnection({.connectionId = "..", .tenantId = "t"});
  ASSERT_TRUE(http::RetrieveConnectionParams("..", "agent", "t"));
  EXPECT_EQ(central.Requests(CentralCall::Settings).back().connectionId, "..");

  // Blank texts are tried on AddConnection because it is the call that trims; for SendLogs below,
  // an empty id is enough.
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto empty = http::AddConnection(blank, "agent");
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().status());
  }
  EXPECT_FALSE(http::SendLogs("", "a", "t", {}, 1));
  // The two are the activation and the settings call made above; the four calls with an empty or
  // blank identifier add none.
  EXPECT_EQ(central.Requests().size(), 2u) << "nothing is sent for an empty identifier";
}

TEST_F(CentralLink, CallsAreBounded) {
  EXPECT_EQ(http::centralTimeouts.connect, 30s);
  EXPECT_EQ(http::centralTimeouts.call, 2min);
  EXPECT_EQ(http::centralTimeouts.upload, 15min);

  auto silent = testsupport::LoopbackServer::Https();
  // Answers after 800 ms, four times the limit of 200 ms set below, so the call has to give up
  // first even on a slow machine, yet the test stays short.
  silent.raw().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(800ms);
    res.set_content("{}", "application/json");
  });
  silent.Start();
  variables::GUrl = silent.url();
  http::centralTimeouts.call = 200ms;
  auto res = http::RetrieveConnectionParams("conn-1", "a", "t");
  ASSERT_FALSE(res);
  // The kind separates a timeout from other failures, such as a refused connection, which would
  // also make `res` fail.
  EXPECT_EQ(res.error().kind(), utils::ErrorKind::Timeout) << res.error().text();
}

TEST_F(CentralLink, StandInRefusesAWrongSignature) {
  // Changed on the agent's side after the server was built with kSecret, so the two now compute
  // different signatures for the same payload.
  variables::SigningSecret = "Wrongkey-12345678-Ijklmnop-90123456-Qrstuvwx-Yz012345-ABCDEFGH-IJKLMNOP";
  auto res = http::RetrieveConnectionParams("conn-1", "a", "t");
  ASSERT_FALSE(res);
  // The server's message arrives as the error text because ResponseError reads the body for a 401;
  // the status itself is checked on the recorded request, as settings errors with a message do not
  // carry it.
  EXPECT_EQ(res.error().text(), "invalid signature");
  EXPECT_FALSE(central.Requests()[0].signatureOk);
  EXPECT_EQ(central.Requests()[0].answeredStatus, 401);
}

TEST(CentralReplies, LastCollectDateForms) {
  struct Case {
    std::string json;
    int64_t unix;
    int offset;
  };
  // 1704164645 is 2024-01-02 03:04:05 UTC. The same clock time at -05:30 is 19800 seconds later
  // and at +01:00 it is 3600 seconds earlier. The .999 is dropped, not rounded up. A null or
  // absent date gives the zero time with offset 0.
  for (const auto& c : std::vector<Case>{{R"({"result":{"last_collect_date":"2024-01-02T03:04:05Z"}})", 1704164645, 0},
                                         {R"({"result":{"last_collect_date":"2024-01-02T03:04:05.999-05:30"}})", 1704164645 + 19800, -19800},
                                         {R"({"Result":{"Last_Collect_Date":"2024-01-02T03:04:05+01:00"}})", 1704164645 - 3600, 3600},
                                         {R"({"result":{"last_collect_date":null}})", utils::ZeroTimeUnix, 0},
                                         {R"({"result":{}})", utils::ZeroTimeUnix, 0},
                                         {R"({})", utils::ZeroTimeUnix, 0}}) {
    auto r = utils::json::Decode<http::types::RetrieveConnectionParamsResponse>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().text();
    EXPECT_EQ(r->Result.LastCollectDate.unix, c.unix) << c.json;
    EXPECT_EQ(r->Result.LastCollectDate.zone, utils::Zone::Fixed(c.offset)) << c.json;
  }
  // A text that is not a date must fail the decoding; falling back to the zero time would make it
  // look like a connection that has never been collected.
  EXPECT_FALSE(utils::json::Decode<http::types::RetrieveConnectionParamsResponse>(R"({"result":{"last_collect_date":"yesterday"}})"));
  EXPECT_FALSE(utils::json::Decode<http::types::RetrieveConnectionParamsResponse>(R"({"result":{"settings":{"port":443}}})"))
      << "settings are texts";
}

}  // namespace
