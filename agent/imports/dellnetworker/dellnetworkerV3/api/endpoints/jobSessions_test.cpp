/*
 * Checks how NetWorker jobs turn into job sessions, first through the free functions and then
 * through GetJobSessions against a local nw::Product server. Most of the first half is tables of
 * cases: nw::Job values pass through JSON into Job, so the functions see what a decoded reply
 * would give them. The gathering functions return raw policy, level, log and asset data, and the
 * later tests show that data mapped, joined and dated in the finished session. In the server tests
 * the replies are mounted first, then the server is started, then the client is built from its
 * port.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"
#include "support/imports/dellnetworker/product.h"
#include "support/imports/kit.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace dellnetworkerV3::api::endpoints {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace nw = testsupport::dellnetworker;

// A reply job read the way the client reads it.
Job J(const nw::Job& j) {
  // EXPECT does not stop the test, so a job that fails to decode is still returned and the cases
  // after it run on whatever was read.
  Job out;
  EXPECT_TRUE(utils::json::ReadValue(nw::ToJson(j), out, "job"));
  return out;
}

// Order and duplicates are kept, so comparisons made with this also check the order in which
// assets were gathered.
std::vector<std::string> Names(const std::vector<utils::JobSessionAsset>& a) {
  std::vector<std::string> out;
  for (const auto& x : a) out.push_back(x.Name);
  return out;
}

class JobSessionsTest : public testsupport::ImporterTest {};

// Each type is asked three times, but an unknown one may leave only one warning. The types in the
// table all differ, so a warning already given for one case cannot hide a missing warning in
// another. Known types that are not imported, such as "recover job", must stay silent.
TEST_F(JobSessionsTest, JobTypesImportableSilentOrWarnedOncePerType) {
  struct Case {
    std::string type;
    bool importable;
    bool warns;
  } cases[] = {
      {"save job", true, false},          {"clone job", true, false},
      {"savefs job", true, false},        {"vproxysave job", true, false},
      {"backup action job", true, false}, {"bootstrap save job", true, false},
      {"task job", false, false},         {"recover job", false, false},
      {"utility job", false, false},      {"workflow job", false, false},
      {"probe action job", false, false}, {"Client push master job", false, false},
      {"generic remote command", false, false}, {"Client push to master job", false, false},
      {"check connectivity action job", false, false},
      {"snapshot job", false, true},      {"Save Job", false, true},  // exact comparison
      {"", false, true},
  };
  for (const auto& c : cases) {
    // Emptied per case, or the warnings of an earlier type would be counted against this one.
    variables::LogStack.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(isValidImportJobType(c.type), c.importable) << c.type;
    if (c.warns) {
      EXPECT_THAT(Warnings(), ElementsAre("Job type not defined: " + c.type)) << c.type;
    } else {
      EXPECT_THAT(Warnings(), IsEmpty()) << c.type;
    }
  }
}

// The comparison is exact: "Full" and "full" are both listed spellings, while "FULL" is unknown
// and warns. An empty level, "Skip", "Manual" and "Migration" also give "not_defined", but
// silently, because they are expected values.
TEST_F(JobSessionsTest, LevelsMapExactlyAndUnknownOnesWarn) {
  struct Case {
    std::string level, want;
    bool warns;
  } cases[] = {
      {"", "not_defined", false},          {"1", "differential", false},     {"Full", "full", false},
      {"full", "full", false},             {"SynthFull", "full", false},     {"Incr", "incremental", false},
      {"incr", "incremental", false},      {"IncrSynthFull", "incremental", false},
      {"incr_synth_full", "incremental", false}, {"TxnLog", "transactional", false},
      {"txnlog", "transactional", false},  {"Skip", "not_defined", false},   {"skip", "not_defined", false},
      {"Manual", "not_defined", false},    {"Migration", "not_defined", false},
      {"migration", "not_defined", false}, {"FULL", "not_defined", true},    {"5", "not_defined", true},
  };
  for (const auto& c : cases) {
    variables::LogStack.clear();
    EXPECT_EQ(getJobLevel(c.level), c.want) << c.level;
    EXPECT_EQ(Warnings().size(), c.warns ? 1u : 0u) << c.level;
    if (c.warns) {
      EXPECT_EQ(Warnings()[0], "Job level not defined: " + c.level);
    }
  }
}

// A group has one level. The first job whose level is not a full one decides, so full, incr, full
// gives "incr" and TxnLog, full, incr gives "TxnLog". With only full or undefined levels the last
// one present wins: full, SynthFull gives "SynthFull". The result is the raw text of the reply,
// which getJobLevel maps later.
TEST(NetWorkerLevels, GatheringKeepsTheFirstPartialLevelElseTheLast) {
  struct Case {
    std::vector<std::optional<std::string>> levels;  // of the group's jobs, in order
    std::string want;
  } cases[] = {
      {{"full", "incr", "full"}, "incr"},
      {{"full", "1", "full"}, "1"},
      {{"incr", std::nullopt}, "incr"},
      {{std::nullopt, std::nullopt}, ""},
      {{"full", "SynthFull"}, "SynthFull"},
      {{"TxnLog", "full", "incr"}, "TxnLog"},
      {{"Full", std::nullopt, "Skip"}, "Skip"},
      {{"incr_synth_full", "1"}, "incr_synth_full"},
  };
  for (const auto& c : cases) {
    std::vector<Job> group;
    // The main job passed below has no level of its own, so the expected value can only come from
    // these group jobs.
    for (const auto& l : c.levels) group.push_back(J({.id = 2, .type = "save job", .level = l}));
    EXPECT_EQ(getBackupJobSessionDataFromJobs(group, J({.id = 1})).Level, c.want) << testing::PrintToString(c.levels);
  }
}

// A job is a main job when its parent and root ids are equal, 5/5 as well as 0/0, but not 6/5.
// Failure and status are judged separately: exit code 2 with "Succeeded" counts as a failure yet
// keeps the status "Succeeded". A completion status that is present but empty also counts as a
// failure, while the status text then comes from the exit code: 0 gives "Succeeded", 1 gives
// "Failed".
TEST(NetWorkerJobs, MainJobsStatusesAndTypes) {
  struct Case {
    nw::Job job;
    bool main, failure;
    std::string status, type;
  } cases[] = {
      {{.parent = 0, .root = 0}, true, false, "Succeeded", "backup"},
      {{.parent = 5, .root = 5}, true, false, "Succeeded", "backup"},
      {{.parent = 6, .root = 5}, false, false, "Succeeded", "backup"},
      {{.type = "clone job", .exitCode = 1}, true, true, "Failed", "copy"},
      {{.exitCode = 2, .completionStatus = "Succeeded"}, true, true, "Succeeded", "backup"},
      {{.completionStatus = "Failed"}, true, true, "Failed", "backup"},
      {{.completionStatus = ""}, true, true, "Succeeded", "backup"},
      {{.exitCode = 1, .completionStatus = ""}, true, true, "Failed", "backup"},
      {{.completionStatus = "Abandoned"}, true, true, "Abandoned", "backup"},
  };
  for (const auto& c : cases) {
    Job j = J(c.job);
    EXPECT_EQ(isMainJob(j), c.main) << c.job.parent << "/" << c.job.root;
    EXPECT_EQ(isFailureJob(j), c.failure) << nw::ToJson(c.job).dump();
    EXPECT_EQ(getJobStatus(j), c.status) << nw::ToJson(c.job).dump();
    EXPECT_EQ(getJobType(j), c.type);
  }
}

// Empty policy and workflow parts are left out together with their separator, but the action part
// is always there: an empty action becomes "Unknown", so "", "VMs", "" gives "VMs|Unknown".
TEST(NetWorkerJobs, PolicyNames) {
  struct Case {
    std::string policy, workflow, action, want;
  } cases[] = {
      {"Gold", "VMs", "backup", "Gold|VMs|backup"}, {"", "", "backup", "backup"}, {"", "", "", "Unknown"},
      {"Gold", "", "backup", "Gold|backup"},        {"", "VMs", "", "VMs|Unknown"}, {"Gold", "VMs", "", "Gold|VMs|Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePolicyName(c.policy, c.workflow, c.action), c.want);
}

// Only the exact unit "KB" multiplies, by 1024, so 5 KB is 5120. Other units, "MB" and "kb"
// included, leave the value as it is, and a negative value keeps its sign.
TEST(NetWorkerJobs, SizesAndSaveSetIds) {
  struct SizeCase {
    std::string unit;
    int64_t value, want;
  } sizes[] = {{"KB", 5, 5120}, {"MB", 5, 5}, {"", 3000, 3000}, {"kb", 5, 5}, {"KB", -2, -2048}};
  for (const auto& c : sizes) {
    auto got = parseSizeToBytes({c.unit, c.value});
    ASSERT_TRUE(got) << c.unit << " " << c.value;
    EXPECT_EQ(*got, c.want) << c.unit << " " << c.value;
  }
  // Past the 64-bit range: an error, never a wrapped size.
  auto huge = parseSizeToBytes({"KB", INT64_MAX / 512});
  // INT64_MAX / 512 times 1024 is about twice the largest 64-bit value, so the product cannot be
  // represented.
  ASSERT_FALSE(huge);
  EXPECT_THAT(huge.error().text(), HasSubstr("size out of range"));
  // One below the maximum: adding 2 must fail and leave the total untouched, while adding 1 lands
  // exactly on the maximum and is accepted. Callers can rely on a failed addSize not changing
  // their sum.
  int64_t total = INT64_MAX - 1;
  EXPECT_FALSE(addSize(total, {"", 2}));
  EXPECT_EQ(total, INT64_MAX - 1);
  EXPECT_TRUE(addSize(total, {"", 1}));
  EXPECT_EQ(total, INT64_MAX);

  // Only the empty text and exactly "0" mean that there is no save set. The id is compared as
  // text, not as a number, so "00" counts as an id.
  struct IdCase {
    std::string id;
    bool want;
  } ids[] = {{"", false}, {"0", false}, {"00", true}, {"4039283", true}};
  for (const auto& c : ids) EXPECT_EQ(sessionHasSaveSetId(Session{.SaveSetId = c.id}), c.want) << c.id;
}

// Log entries are gathered from the failed backup jobs of the group, and only if the main job
// failed too. The gathered list stops at ten and may hold equal messages;
// parseJobSessionLogsToJsonString then drops repeats by message, keeping the first. In "same
// message twice" the dates differ, and the 13:20 entry, 1714569600, is the one that stays.
TEST(NetWorkerJobs, GroupDataLogsOnlyForAFailedMainJob) {
  const std::string big(3000, 'm');
  std::vector<Job> twelve;
  // Twelve failed jobs with different messages, two more than the gathering keeps, so "error 10"
  // and "error 11" must be missing from the result.
  for (int i = 0; i < 12; ++i)
    twelve.push_back(J({.id = 10 + i, .end = "2024-05-01T13:20:0" + std::to_string(i % 10) + "Z", .exitCode = 1,
                        .message = "error " + std::to_string(i)}));
  struct Case {
    std::string name;
    nw::Job main;
    std::vector<Job> group;
    std::vector<std::string> wantMessages;  // of the gathered entries, before de-duplication
    std::string wantJson;                   // "" for no logs
  } cases[] = {
      {"main job succeeded", {.id = 1}, {J({.id = 2, .exitCode = 1, .message = "lost"})}, {}, ""},
      {"twelve failures give ten", {.id = 1, .exitCode = 1}, twelve,
       {"error 0", "error 1", "error 2", "error 3", "error 4", "error 5", "error 6", "error 7", "error 8", "error 9"},
       ""},
      {"same message twice",
       {.id = 1, .exitCode = 1},
       {J({.id = 2, .end = "2024-05-01T13:20:00Z", .exitCode = 1, .message = "disk full"}),
        J({.id = 3, .end = "2024-05-01T13:30:00Z", .exitCode = 1, .message = "disk full"})},
       {"disk full", "disk full"},
       R"([{"date":"1714569600","error_code":"","message":"disk full"}])"},
      {"empty, absent and succeeded",
       {.id = 1, .completionStatus = "Failed"},
       {J({.id = 2, .end = "not a date", .exitCode = 1, .message = ""}), J({.id = 3, .exitCode = 1}),
        J({.id = 4, .message = "fine"}), J({.id = 5, .type = "clone job", .exitCode = 1, .message = "clone"})},
       {"CRV-ERROR"},
       R"([{"date":"0","error_code":"","message":"CRV-ERROR"}])"},
      {"long message",
       {.id = 1, .exitCode = 1},
       {J({.id = 2, .exitCode = 1, .message = big})},
       {big.substr(0, 2044) + "..."},
       ""},
  };
  // In "empty, absent and succeeded" just one entry is left. The empty message becomes "CRV-ERROR"
  // and its unreadable end date becomes 0, while an absent message, a succeeded job and a clone
  // job give no entry. The long message is cut to 2044 characters plus "...", 2047 in total.
  for (const auto& c : cases) {
    auto d = getBackupJobSessionDataFromJobs(c.group, J(c.main));
    std::vector<std::string> got;
    for (const auto& l : d.Logs) got.push_back(l.Message);
    EXPECT_EQ(got, c.wantMessages) << c.name;
    auto json = parseJobSessionLogsToJsonString(d.Logs);
    ASSERT_TRUE(json);
    // An empty wantJson has two meanings. With no expected messages the JSON text must be empty;
    // with messages, as in the twelve failures and the long message, the JSON is not compared.
    if (!c.wantJson.empty() || c.wantMessages.empty()) {
      EXPECT_EQ(*json, c.wantJson) << c.name;
    }
  }
  // A message of exactly the limit stays whole.
  const std::string limit(utils::MAX_LOG_MESSAGE_LENGTH, 'x');
  // The limit itself is still allowed. One character more triggers the cut, which gives 2047
  // characters with the dots.
  EXPECT_EQ(parseJobSessionLog(J({.message = limit})).Message, limit);
  EXPECT_EQ(parseJobSessionLog(J({.message = limit + "y"})).Message.size(), 2047u);
}

// Fourteen entries carry twelve different messages, since entries 12 and 13 repeat m0 and m1. The
// array must hold ten of them in their first order, m0 to m9.
TEST(NetWorkerJobs, LogsAreDedupedThenCutToTen) {
  std::vector<utils::JobSessionLog> logs;
  for (int i = 0; i < 14; ++i) logs.push_back({std::to_string(i), "", "m" + std::to_string(i % 12)});
  auto json = parseJobSessionLogsToJsonString(logs);
  ASSERT_TRUE(json);
  auto parsed = nlohmann::json::parse(*json);
  ASSERT_EQ(parsed.size(), 10u);
  EXPECT_EQ(parsed[0]["message"], "m0");
  EXPECT_EQ(parsed[9]["message"], "m9");
}

// The policy and workflow names come from jobs of type "workflow job", actions and hosts from the
// backup jobs, and the clone job adds nothing. A later value replaces an earlier one, but a job
// without a value does not erase it: "Silver" replaces "Gold" while "VMs" stays. An empty host is
// skipped, and the main job's runOnHost is used only when no asset was found.
TEST(NetWorkerJobs, GroupDataPolicyActionAndAssets) {
  struct Case {
    std::string name;
    nw::Job main;
    std::vector<nw::Job> group;
    std::string policy, workflow, action;
    std::vector<std::string> assets;
  } cases[] = {
      {"workflow jobs and actions, later ones win",
       {.id = 1},
       {{.type = "workflow job", .name = "Gold", .workflow = "VMs"},
        {.type = "save job", .action = "backup", .host = "host-a"},
        {.type = "workflow job", .name = "Silver"},
        {.type = "save job", .action = "backup2", .host = ""},
        {.type = "clone job", .name = "x", .action = "clone", .host = "host-c"},
        {.type = "save job", .host = "host-b"}},
       "Silver", "VMs", "backup2", {"host-a", "host-b"}},
      {"a name on a non-workflow job is no policy", {.id = 1}, {{.type = "save job", .name = "job name"}}, "", "", "", {}},
      {"no asset falls back to runOnHost", {.id = 1, .runOnHost = "server-1"}, {{.type = "save job"}}, "", "", "",
       {"server-1"}},
      {"an asset wins over runOnHost", {.id = 1, .runOnHost = "server-1"}, {{.host = "host-a"}}, "", "", "", {"host-a"}},
  };
  for (const auto& c : cases) {
    std::vector<Job> group;
    for (const auto& g : c.group) group.push_back(J(g));
    auto d = getBackupJobSessionDataFromJobs(group, J(c.main));
    EXPECT_EQ(d.PolicyName, c.policy) << c.name;
    EXPECT_EQ(d.WorkflowName, c.workflow) << c.name;
    EXPECT_EQ(d.ActionName, c.action) << c.name;
    EXPECT_EQ(Names(d.Assets), c.assets) << c.name;
  }
}

// A clone job gets its workflow, action and expiry from the job itself and only the policy name
// from the group. Here the first named workflow job wins, "Gold" before "Silver", unlike the
// backup gathering where the last one does.
TEST(NetWorkerJobs, CloneJobData) {
  std::vector<Job> group = {J({.type = "workflow job"}), J({.type = "workflow job", .name = "Gold"}),
                            J({.type = "workflow job", .name = "Silver"})};
  // Saving sessions supply the assets, not the size: the 9 KB must not show up in the total. The
  // empty hostname is kept as an asset, again unlike the backup gathering.
  std::vector<Session> saving = {{.Mode = "Saving", .ClientHostname = "host-a"},
                                 {.Mode = "Saving", .Size = Size{"KB", 9}, .ClientHostname = ""}};
  auto dr = cloneJobSessionData(J({.id = 7, .type = "clone job", .end = "2024-05-01T14:00:00Z", .workflow = "Copies",
                                   .action = "clone", .level = "incr"}),
                                group, saving);
  ASSERT_TRUE(dr);
  const auto& d = *dr;
  EXPECT_EQ(d.PolicyName, "Gold");
  EXPECT_EQ(d.WorkflowName, "Copies");
  EXPECT_EQ(d.ActionName, "clone");
  EXPECT_EQ(d.Size, 0);  // saving sessions never count
  EXPECT_EQ(Names(d.Assets), (std::vector<std::string>{"host-a", ""}));
  // The job says "incr", yet a copy is reported as "full" whatever its own level.
  EXPECT_EQ(d.Level, "full");
  EXPECT_EQ(d.ExpirationAt, "2024-05-01T14:00:00Z");
  EXPECT_THAT(d.Logs, IsEmpty());

  // Sessions in other modes supply the size: 2 KB plus 100 bytes is 2148, and the session without
  // a size adds nothing. As none of them is a saving session, the asset falls back to runOnHost,
  // and since this job failed, its own message becomes the log.
  std::vector<Session> others = {{.Mode = "Cloning", .Size = Size{"KB", 2}}, {.Mode = "Cloning"},
                                 {.Mode = "Reading", .Size = Size{"", 100}}};
  auto fr = cloneJobSessionData(J({.type = "clone job", .exitCode = 1, .runOnHost = "srv", .message = "no volume"}),
                                {}, others);
  ASSERT_TRUE(fr);
  const auto& f = *fr;
  EXPECT_EQ(f.Size, 2148);
  EXPECT_THAT(Names(f.Assets), ElementsAre("srv"));
  ASSERT_EQ(f.Logs.size(), 1u);
  EXPECT_EQ(f.Logs[0].Message, "no volume");
}

// An empty list becomes an empty text, not "[]". Repeated assets are dropped and the first
// occurrence keeps its place.
TEST(NetWorkerJobs, AssetTextsEmptyOrDeduplicatedArrays) {
  auto none = parseJobSessionAssetsToJsonString({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto logs = parseJobSessionLogsToJsonString({});
  ASSERT_TRUE(logs);
  EXPECT_EQ(*logs, "");
  auto two = parseJobSessionAssetsToJsonString({{"host-a"}, {"host-b"}, {"host-a"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, R"([{"name":"host-a"},{"name":"host-b"}])");
}

// The sizes of all backups are added, but instances are asked for one backup at a time, only until
// a retention is found. Within a backup the last instance that is not a clone counts, so i3 wins
// over i1 and the later clone i2 is ignored. In the second case the size is 1 + 2 + 3 = 6,
// although b3 is not asked.
TEST(NetWorkerJobs, BackupsGiveSizeAndTheFirstRetentionFound) {
  using Instances = std::vector<BackupInstance>;
  struct Case {
    std::string name;
    std::vector<Backup> backups;
    std::map<std::string, Instances> instances;
    int64_t size;
    std::string retention;
    std::vector<std::string> asked;
  } cases[] = {
      {"last non-clone instance of the first backup",
       {{"b1", {"KB", 1}}, {"b2", {"", 10}}},
       {{"b1", {{false, "i1", "2024-06-01T00:00:00Z"}, {true, "i2", "2024-09-01T00:00:00Z"},
                {false, "i3", "2024-07-01T00:00:00Z"}}},
        {"b2", {{false, "i4", "2025-01-01T00:00:00Z"}}}},
       1034, "2024-07-01T00:00:00Z", {"b1"}},
      {"clones only: the next backup is asked",
       {{"b1", {"", 1}}, {"b2", {"", 2}}, {"b3", {"", 3}}},
       {{"b1", {{true, "i1", "2024-09-01T00:00:00Z"}}}, {"b2", {{false, "i2", "2024-08-01T00:00:00Z"}}}},
       6, "2024-08-01T00:00:00Z", {"b1", "b2"}},
      {"no retention anywhere", {{"b1", {"KB", 5}}}, {{"b1", {}}}, 5120, "", {"b1"}},
      {"an empty retention keeps asking",
       {{"b1", {"", 1}}, {"b2", {"", 1}}},
       {{"b1", {{false, "i1", ""}}}, {"b2", {{false, "i2", "2024-08-01T00:00:00Z"}}}},
       2, "2024-08-01T00:00:00Z", {"b1", "b2"}},
  };
  for (const auto& c : cases) {
    // Records the ids in the order of the lookups, so the test sees needless requests as well as
    // wrong results.
    std::vector<std::string> asked;
    auto got = gatherBackups(c.backups, [&](const std::string& id) -> utils::Result<Instances> {
      asked.push_back(id);
      // at() throws for an id without an entry, so asking for b3 in the second case would fail the
      // test at once.
      return c.instances.at(id);
    });
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->Size, c.size) << c.name;
    EXPECT_EQ(got->RetentionTime, c.retention) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
  // A failed lookup fails the whole gathering with its own text, not with a size that lacks a
  // retention.
  auto failed = gatherBackups({{"b1", {}}}, [](const std::string&) -> utils::Result<Instances> {
    return utils::Failf("instances down");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "instances down");
}

// ---- against the stand-in -----------------------------------------------------------------------------------

class JobSessionsRead : public testsupport::ImporterTest {
 protected:
  // Called after nw.Start() in these tests, because the address is built from the port the server
  // reports.
  EndpointApiClient Client() {
    return EndpointApiClient(GetApiClient({"127.0.0.1", std::to_string(nw.port()), nw::User, nw::Password, {}}));
  }
  // Looks a session up by id so that the checks do not depend on the order of the result. The
  // pointer refers into the vector and is valid only while that vector is alive and unchanged;
  // nullptr means no such session.
  const utils::JobSession* Find(const std::vector<utils::JobSession>& s, const std::string& id) {
    for (const auto& x : s)
      if (x.SessionId == id) return &x;
    return nullptr;
  }
  nw::Product nw;
};

// Walks the whole read. Jobs 1, 2 and 7 become sessions; job 3 is no main job, because its parent
// is 2 and its root is 1, and jobs 4 to 6 have types that are not imported.
TEST_F(JobSessionsRead, MainJobsOfImportableTypesBecomeSessions) {
  nw.Jobs({{.id = 1, .type = "save job"},                                      // root, both ids 0
           {.id = 2, .parent = 1, .root = 1, .type = "save job"},              // main job of root 1's tree
           {.id = 3, .parent = 2, .root = 1, .type = "save job"},              // grandchild: none
           {.id = 4, .type = "recover job"},                                   // silent
           {.id = 5, .type = "snapshot job"}, {.id = 6, .type = "snapshot job"},  // one warning
           {.id = 7, .type = "clone job", .level = "incr"}},
          "2024-05-01T13:00:00Z", "2024-05-01T14:50:00Z");
  // The group is stored under the root id. "incr" comes before "full", so both sessions of this
  // tree get the level "incremental".
  nw.Group(1, {{.id = 1, .type = "workflow job", .name = "Gold", .workflow = "VMs"},
               {.id = 2, .type = "save job", .host = "host-a", .level = "incr"},
               {.id = 8, .type = "save job", .host = "host-b", .level = "full"}});
  nw.Group(7, {{.id = 7, .type = "clone job"}});
  // Root 1's saving sessions: ids "" and "0" are not looked up; "a/b" is one path segment.
  nw.SavingSessions(1, {{.saveSetId = "a/b"}, {.saveSetId = "0"}, {.saveSetId = ""}, {.saveSetId = "s2"}});
  // The remaining ids go out in one query, joined by a comma. The sizes add up to 5 * 1024 + 7 =
  // 5127, as only "KB" is multiplied.
  nw.Backups("a/b,s2", {{"a/b", 5, "KB"}, {"s2", 7, "MB"}});
  // The December date belongs to a clone, so June is the expiry. Nothing is mounted for the
  // instances of s2, because the search ends with the retention of "a/b".
  nw.Instances("a/b", {{false, "2024-06-01T00:00:00Z"}, {true, "2024-12-01T00:00:00Z"}});
  nw.JobSessions(7, {{.jobId = 7, .host = "host-c"}, {.jobId = 7, .mode = "Cloning", .size = {{2, "KB"}}}});
  nw.Start();

  auto got = Client().GetJobSessions("2024-05-01T13:00:00Z", "2024-05-01T14:50:00Z");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  const auto* s1 = Find(*got, "1");
  const auto* s2 = Find(*got, "2");
  const auto* s7 = Find(*got, "7");
  // Stops here if a session is missing, since the pointers are dereferenced below.
  ASSERT_TRUE(s1 && s2 && s7);
  // Jobs 1 and 2 share root 1's tree; no action name: the first asset's name stands in.
  EXPECT_EQ(s2->PolicyName, "Gold|VMs|host-a");
  EXPECT_EQ(s2->Level, "incremental");
  EXPECT_EQ(s2->Size, std::to_string(5 * 1024 + 7));
  EXPECT_EQ(s2->ExpirationAt, 1717200000);  // 2024-06-01
  EXPECT_EQ(s2->Type, "backup");
  EXPECT_EQ(s2->Assets, R"([{"name":"host-a"},{"name":"host-b"}])");
  EXPECT_EQ(s2->Logs, "");
  EXPECT_EQ(s2->StartTime, 1714569000);
  EXPECT_EQ(s2->EndTime, 1714569600);
  // Apart from the id, both sessions must be equal, because everything compared here comes from
  // the tree they share or from equal job fields.
  EXPECT_EQ(*s1, [&] { auto x = *s2; x.SessionId = "1"; return x; }());

  EXPECT_EQ(s7->Type, "copy");
  EXPECT_EQ(s7->Level, "full");
  EXPECT_EQ(s7->Size, "2048");
  EXPECT_EQ(s7->PolicyName, "host-c");
  // A copy has no retention lookup; its expiry is the end time of the job.
  EXPECT_EQ(s7->ExpirationAt, s7->EndTime);

  // The group of root 1 is read once for each of its two main jobs. Job 2 must use its root's id,
  // so there is no request for group 2.
  EXPECT_EQ(nw.Count("jobgroups/1"), 2u);
  EXPECT_EQ(nw.Count("jobgroups/7"), 1u);
  EXPECT_EQ(nw.Count("jobgroups/2"), 0u);
  EXPECT_THAT(Warnings(), ElementsAre("Job type not defined: snapshot job"));
  // Shows that an instances request was seen at all; without it the loop would pass even if none
  // had been sent. The raw target is compared because the slash must travel as %2F.
  bool escaped = false;
  for (const auto& r : nw.server().Requests()) {
    if (r.path.ends_with("/instances")) {
      EXPECT_EQ(r.target, std::string(nw::Root) + "backups/a%2Fb/instances");
      escaped = true;
    }
    if (r.path == std::string(nw::Root) + "jobs") {
      EXPECT_EQ(r.params.find("q")->second, "endTime:['2024-05-01T13:00:00Z' TO '2024-05-01T14:50:00Z']");
    }
  }
  EXPECT_TRUE(escaped);
}

// With only "" and "0" as save set ids there is nothing to look up: no backups request is sent,
// the size is "0" and the expiry falls back to the job's end. With neither an action nor an asset
// to name it, the policy becomes "Unknown".
TEST_F(JobSessionsRead, NoSaveSetIdsLeaveSizeZeroAndTheEndTimeAsExpiry) {
  nw.Jobs({{.id = 9, .end = "2024-05-01T14:00:00Z", .exitCode = 1, .message = "aborted"}});
  nw.Group(9, {{.id = 9, .exitCode = 1, .level = "1", .message = "aborted"}});
  nw.SavingSessions(9, {{.saveSetId = "0"}, {.saveSetId = ""}});
  nw.Start();
  // The job list is mounted without a window, so any two texts will do as its ends.
  auto got = Client().GetJobSessions("a", "b");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  const auto& s = (*got)[0];
  EXPECT_EQ(s.Size, "0");
  EXPECT_EQ(s.ExpirationAt, s.EndTime);
  EXPECT_EQ(s.Status, "Failed");
  EXPECT_EQ(s.Level, "differential");
  EXPECT_EQ(s.Assets, "");
  EXPECT_EQ(s.PolicyName, "Unknown");
  EXPECT_EQ(s.Logs, R"([{"date":"1714569600","error_code":"","message":"aborted"}])");  // the group job's end
  EXPECT_EQ(nw.Count("backups"), 0u);
}

// One bad part fails the whole read; no partial list is returned. In the two date cases the error
// has to contain the offending text, and only the reply that does not decode carries debug data.
TEST_F(JobSessionsRead, UnreadableRepliesAndBadDatesFailTheRead) {
  struct Case {
    std::string name;
    std::function<void(nw::Product&)> mount;
    std::string want;  // part of the error text
    bool debug;
  } cases[] = {
      {"job list", [](nw::Product& p) { p.Route("jobs", {.body = R"({"jobs":{}})"}); }, "jobs", true},
      {"job group", [](nw::Product& p) { p.Route("jobgroups/1", {.status = 500, .body = "down"}); },
       "request error: down", false},
      {"start time",
       [](nw::Product& p) {
         p.Jobs({{.id = 1, .start = "soon"}});
         p.Group(1, {});
       },
       "soon", false},
      {"expiry",
       [](nw::Product& p) {
         p.Group(1, {});
         p.SavingSessions(1, {{.saveSetId = "s1"}});
         p.Backups("s1", {{"s1", 1, "KB"}});
         p.Instances("s1", {{false, "never"}});
       },
       "never", false},
  };
  for (const auto& c : cases) {
    // A new server per case, so the routes of one case cannot leak into the next.
    nw::Product p;
    p.Jobs({{.id = 1}});
    p.SavingSessions(1, {});
    // Runs after the defaults, one main job without saving sessions, so that a case can replace or
    // extend them before the server starts.
    c.mount(p);
    p.Start();
    EndpointApiClient client(GetApiClient({"127.0.0.1", std::to_string(p.port()), "u", "p", {}}));
    auto got = client.GetJobSessions("a", "b");
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error().text(), HasSubstr(c.want)) << c.name;
    EXPECT_TRUE(got.error().isLocation()) << c.name;
    EXPECT_EQ(got.error().debugData().has_value(), c.debug) << c.name;
  }
}

}  // namespace
}  // namespace dellnetworkerV3::api::endpoints
