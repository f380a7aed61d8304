// Job-session conversions as tables, and the processor against a client answering from memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dataProtector/dataProtectorV10/harness_test.h"
#include "imports/dataProtector/dataProtectorV10/processors.h"

namespace dataProtectorV10 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testkit;

// Checks the conversions behind a job session as tables of input and wanted value, then the
// processor that joins them into records. The processor tests fill a FakeClient with objects,
// messages and command output keyed by session name, call Process, and then read the records, the
// calls the client noted and the rows left in the local store. The client must therefore be filled
// before Process and its call lists read afterwards. Ended sessions come back as records, while
// sessions without an end time become BACKUP rows instead.
TEST(DataProtectorWords, LevelAndTypeTables) {
  struct Case {
    std::string in, want;
  };
  // Matching ignores case and looks for a piece of the name, so "Incremental1" still counts as
  // incremental. The order of the rows in the lookup decides, not the position in the text: "incr
  // full" gives full although "incr" stands first. A name that matches no row, the empty one
  // included, gives not_defined.
  for (const auto& c : std::vector<Case>{{"Full", "full"},
                                         {"FULL", "full"},
                                         {"Copy", "full"},
                                         {"Incr", "incremental"},
                                         {"Incremental1", "incremental"},
                                         {"Delta", "incremental"},
                                         {"Differential", "differential"},
                                         {"Transaction", "transactional"},
                                         {"incr full", "full"},  // the first row that occurs wins
                                         {"trans diff", "differential"},
                                         {"Synthetic", "not_defined"},
                                         {"", "not_defined"}})
    EXPECT_EQ(resolveLevel(c.in), c.want) << c.in;
  // Backup is the fallback for whatever is not one of the exact upper-case words, so even
  // "RESTORE" and the empty name give backup.
  for (const auto& c : std::vector<Case>{{"COPY", "copy"},
                                         {"REPLICATION", "replication"},
                                         {"VERIFICATION", "verify"},
                                         {"BACKUP", "backup"},
                                         {"copy", "backup"},  // exact comparison
                                         {"RESTORE", "backup"},
                                         {"", "backup"}})
    EXPECT_EQ(resolveType(c.in), c.want) << c.in;
}

TEST(DataProtectorObjects, SizeClientsAndRetention) {
  // 2024-05-01T08:00:00Z. The permanent case keeps this time of day, and its date falls 24 days
  // short of a full century because 36500 days leave out the leap days.
  const int64_t now = 1714550400;
  struct Case {
    const char* name;
    std::vector<SessionObject> objects;
    int64_t size;
    // Absent when there are no objects, which differs from a list holding one empty name;
    // AssetsText later writes the absent list as null.
    std::optional<std::vector<std::string>> clients;
    // Taken from the first object alone. In the second case the PERMANENT object comes third, so
    // the date of the first one stands; an empty time stays empty text.
    std::string retention;
  } cases[] = {
      {"none", {}, 0, std::nullopt, ""},
      {"distinct clients in order",
       {Object("host1", 10), Object("host2", 20), Object("host1", 30, "PERMANENT")},
       60,
       std::vector<std::string>{"host1", "host2"},
       "2024-06-01T00:00:00Z"},
      // now + 36500 days
      {"permanent first", {Object("h", 1, "PERMANENT"), Object("h", 1)}, 2, std::vector<std::string>{"h"},
       "2124-04-07T08:00:00Z"},
      {"empty time", {Object("h", 5, "", "")}, 5, std::vector<std::string>{"h"}, ""},
      {"empty client kept", {Object("", 5)}, 5, std::vector<std::string>{""}, "2024-06-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto s = SummarizeObjects(c.objects, now);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->Size, c.size) << c.name;
    EXPECT_EQ(s->Clients, c.clients) << c.name;
    EXPECT_EQ(s->Retention, c.retention) << c.name;
  }
  // Turns the text back into seconds, which shows that the formatted date loses nothing:
  // 1714550400 + 3153600000 = 4868150400.
  auto permanent = convertApiDateToTimestamp(SummarizeObjects({Object("h", 1, "PERMANENT")}, now)->Retention);
  EXPECT_EQ(*permanent, now + 36500LL * 86400);
  // A sum past 64 bits is an error, never a wrapped size.
  auto over = SummarizeObjects({Object("h", INT64_MAX), Object("h", 1)}, now);
  ASSERT_FALSE(over);
  EXPECT_THAT(over.error().text(), HasSubstr("session size out of range"));
}

TEST(DataProtectorObjects, AssetsFromCommandOutputAndTheirText) {
  // Names are trimmed and kept in the order of the lines, repeats included, so vm01 appears twice.
  // A "VM Name" line without a colon names no machine, and the result falls back to the first
  // object's client, esx1 but not esx2. With neither lines nor objects the list is empty.
  struct Case {
    const char* name;
    std::vector<std::string> output;
    std::vector<SessionObject> objects;
    std::vector<std::string> want;
  } cases[] = {
      {"two machines", {"Object: x", "  VM Name :  vm01 ", "VM Name: vm02", "VM Name: vm01"},
       {Object("esx1", 1)}, {"vm01", "vm02", "vm01"}},
      {"text behind the first colon", {"VM Name: dc:vm03"}, {}, {"dc:vm03"}},
      {"no colon", {"VM Name vm04"}, {Object("esx1", 1), Object("esx2", 1)}, {"esx1"}},
      {"no lines, objects", {"Session: 1"}, {Object("esx2", 1)}, {"esx2"}},
      {"no lines, no objects", {}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualMachineAssets(c.output, c.objects), c.want) << c.name;

  // An absent list and an empty one must stay apart in the stored text.
  EXPECT_EQ(AssetsText(std::nullopt), "null");
  EXPECT_EQ(AssetsText(std::vector<std::string>{}), "[]");
  // The wanted text is a raw string, so the escape for "<" is compared as six literal characters
  // and not as the sign itself.
  EXPECT_EQ(AssetsText(std::vector<std::string>{"a<b", "c"}), R"([{"name":"a\u003cb"},{"name":"c"}])");
}

TEST(DataProtectorLogs, LastTenCutAndDates) {
  std::vector<SessionMessage> fifteen;
  // The remainder keeps the seconds at two digits. It also makes the times jump back at m10, so
  // the checks below show that entries keep the order of the messages and are not sorted by date.
  for (int i = 0; i < 15; ++i) fifteen.push_back(Message({"m" + std::to_string(i)}, "2024-05-01T01:00:0" + std::to_string(i % 10) + "Z"));
  auto logs = nlohmann::json::parse(LogsText(fifteen));
  ASSERT_EQ(logs.size(), 10u);
  // Fifteen messages less the last ten leaves m0 to m4 dropped, so the list starts at m5, whose
  // time 01:00:05Z is 1714525205.
  EXPECT_EQ(logs[0]["message"], "m5");
  EXPECT_EQ(logs[9]["message"], "m14");
  EXPECT_EQ(logs[0]["date"], "1714525205");
  EXPECT_EQ(logs[0]["error_code"], "warning");

  // The limit applies after the lines are joined, line breaks counted. 1024 + 1 + 1023 gives 2048
  // bytes, which is cut to the first 2044, that is 1024 + 1 + 1019, and three dots are added. A
  // text of 2047 bytes passes whole, so no entry here exceeds 2047. A time that cannot be parsed
  // gives the date "0" and keeps the entry.
  struct Case {
    const char* name;
    SessionMessage message;
    std::string date, text;
  } cases[] = {
      {"lines joined", Message({"a", "b", "c"}), "1714525800", "a\nb\nc"},
      {"2048 bytes cut", Message({std::string(2048, 'x')}), "1714525800", std::string(2044, 'x') + "..."},
      {"2047 bytes whole", Message({std::string(2047, 'y')}), "1714525800", std::string(2047, 'y')},
      {"joined past the limit", Message({std::string(1024, 'a'), std::string(1023, 'b')}), "1714525800",
       std::string(1024, 'a') + "\n" + std::string(1019, 'b') + "..."},
      {"bad time", Message({"t"}, "yesterday"), "0", "t"},
      {"empty time", Message({"t"}, ""), "0", "t"},
      {"no lines", Message({}), "1714525800", ""},
  };
  for (const auto& c : cases) {
    auto one = nlohmann::json::parse(LogsText({c.message}));
    ASSERT_EQ(one.size(), 1u) << c.name;
    EXPECT_EQ(one[0]["date"], c.date) << c.name;
    EXPECT_EQ(one[0]["message"], c.text) << c.name;
  }
  EXPECT_EQ(LogsText({}), "[]");
}

// Fixture for the processor tests: it joins the store checks of StoreTest with a client that the
// test fills and inspects.
class JobSessionProcessorTest : public StoreTest {
 protected:
  utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Session>& sessions) {
    // Builds a new processor for every call but hands it the same client, so the noted calls add
    // up over several calls within one test.
    return GetJobSessionProcessor(tool, client)->Process(sessions);
  }
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  // Fixes the present moment for the permanent expiry expected below; no test names it, it has to
  // exist while Process runs.
  testsupport::FakeClock clock{1714550400};
};

TEST_F(JobSessionProcessorTest, RecordsOfEndedSessions) {
  Session copy = Ended("2024/05/01-2", "Datalist weekly", "COMPLETED/ERRORS");
  copy.TypeName = "COPY";
  copy.BackupTypeName = "Full";
  // The second object has an earlier protection time, so the expiry check can tell the first
  // object's time from the earliest one. The sizes add up to 151, and host1 must be listed once.
  client->objects["2024/05/01-2"] = {Object("host1", 100), Object("host1", 50, "", "2024-05-08T01:00:00Z"),
                                     Object("host2", 1)};
  client->messages["2024/05/01-2"] = {Message({"disk", "full"}, "2024-05-01T01:20:00Z", "major")};

  // Has neither objects nor messages, which brings out the fallback values of a record.
  Session bare = Ended("2024/05/01-3");
  bare.BackupTypeName = "Synthetic";

  // The lower-case status is deliberate input: it is not exactly COMPLETED, so the messages are
  // read for this session too.
  Session vm = Ended("2024/05/01-4", "VEAgent vmware_daily", "completed");
  client->objects["2024/05/01-4"] = {Object("esx1", 7, "PERMANENT")};
  client->output["2024/05/01-4"] = {"VM Name : vm01", "VM Name: vm02"};

  // A virtual-environment session without output and objects, to be compared with the bare one:
  // its assets are an empty list, not null.
  Session emptyVm = Ended("2024/05/01-5", "VEAgent other");

  auto out = Process({copy, bare, vm, emptyVm});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->size(), 4u);
  const auto& a = (*out)[0];
  EXPECT_EQ(a.PolicyName, "DATALIST WEEKLY");
  EXPECT_EQ(a.Status, "COMPLETED/ERRORS");
  EXPECT_EQ(a.StartTime, 1714525200);
  EXPECT_EQ(a.EndTime, 1714527000);
  EXPECT_EQ(a.Size, "151");
  EXPECT_EQ(a.SessionId, "2024/05/01-2");
  EXPECT_EQ(a.Level, "full");
  EXPECT_EQ(a.Type, "copy");
  EXPECT_EQ(a.ExpirationAt, 1717200000);  // the first object's protection time
  EXPECT_EQ(a.Assets, R"([{"name":"host1"},{"name":"host2"}])");
  EXPECT_EQ(a.Logs, R"([{"date":"1714526400","error_code":"major","message":"disk\nfull"}])");

  const auto& b = (*out)[1];
  EXPECT_EQ(b.Size, "0");
  // Without a retention text the expiry falls back to the start of the session.
  EXPECT_EQ(b.ExpirationAt, b.StartTime);
  EXPECT_EQ(b.Assets, "null");
  EXPECT_EQ(b.Logs, "[]");
  EXPECT_EQ(b.Level, "not_defined");

  const auto& c = (*out)[2];
  // The machines from the command output replace the client esx1, which would be used if no line
  // named one.
  EXPECT_EQ(c.Assets, R"([{"name":"vm01"},{"name":"vm02"}])");
  EXPECT_EQ(c.ExpirationAt, 1714550400 + 36500LL * 86400);
  EXPECT_EQ(c.PolicyName, "VEAGENT VMWARE_DAILY");

  EXPECT_EQ((*out)[3].Assets, "[]");

  // Only the command of the virtual-environment sessions; messages for every status but exactly COMPLETED.
  EXPECT_THAT(client->commandCalls, ElementsAre("2024/05/01-4", "2024/05/01-5"));
  ASSERT_EQ(client->messageCalls.size(), 2u);
  EXPECT_EQ(client->messageCalls[0].name, "2024/05/01-2");
  EXPECT_EQ(client->messageCalls[0].level, "warning");
  EXPECT_EQ(client->messageCalls[1].name, "2024/05/01-4");
  // Sessions that have ended leave nothing behind in the store.
  EXPECT_TRUE(Rows("BACKUP").empty());
}

TEST_F(JobSessionProcessorTest, UnendedSessionsAreRememberedAsBackups) {
  Session running = Ended("2024/05/01-8");
  // The missing end time is what marks a session as unended; its status plays no part here.
  running.EndTime.reset();
  // The row is filed under BACKUP whatever the type name says, so a replication is found there as
  // well.
  running.TypeName = "REPLICATION";
  Session again = running;  // met twice: one row
  Session done = Ended("2024/05/01-9");
  auto out = Process({running, done, again});
  ASSERT_TRUE(out) << out.error().text();
  // Unended sessions are left out of the result without ending the run, and the one between them
  // is still converted.
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].SessionId, "2024/05/01-9");
  auto rows = Rows("BACKUP");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SessionId, "id-2024/05/01-8");
  EXPECT_EQ(rows[0].SessionName, "2024/05/01-8");
  EXPECT_TRUE(Rows("RESTORE").empty());
}

TEST_F(JobSessionProcessorTest, FailuresThatEndTheRunAndThoseThatDoNot) {
  // A failed message read only empties the logs.
  client->failMessages = true;
  // The status has to differ from COMPLETED, or the messages would not be read and the failure
  // would not show.
  auto ok = Process({Ended("s1", "Datalist d", "FAILED")});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)[0].Logs, "[]");
  client->failMessages = false;

  // Each fault spoils either the session or the client's answers, and want is a piece of the error
  // text that shows where the run ended. An empty end time is present, not missing, so it fails as
  // a bad time instead of being remembered as unended.
  struct Case {
    const char* name;
    std::function<void(Session&, FakeClient&)> fault;
    const char* want;
  } cases[] = {
      {"start", [](Session& s, FakeClient&) { s.StartTime = "01/05/2024"; }, "01/05/2024"},
      {"empty end", [](Session& s, FakeClient&) { s.EndTime = ""; }, "Debug Data"},
      {"retention", [](Session& s, FakeClient& c) { c.objects[s.Name] = {Object("h", 1, "", "never")}; }, "never"},
      {"objects", [](Session&, FakeClient& c) { c.failObjects = true; }, "objects refused"},
      {"command", [](Session& s, FakeClient& c) { s.BackupSpecification = "VEAgent x"; c.failCommand = true; },
       "command refused"},
  };
  for (const auto& c : cases) {
    // A new client per case keeps a failure flag from reaching the next one.
    auto fresh = std::make_shared<FakeClient>();
    Session s = Ended("s2");
    c.fault(s, *fresh);
    auto out = GetJobSessionProcessor(tool, fresh)->Process({s});
    ASSERT_FALSE(out) << c.name;
    EXPECT_THAT(out.error().text(), HasSubstr(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace dataProtectorV10
