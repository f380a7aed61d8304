/*
 * Checks policies and restores, first through workflowPolicies and restoreFromJob alone, then
 * through EndpointApiClient against a local nw::Product server. The server tests mount their
 * replies, start the server and build the client from its port; afterwards they compare both the
 * records and the requests the server has logged. That log shows what the results cannot: requests
 * that should not have been sent, the escaping of names and the number of requests in flight.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"
#include "support/imports/dellnetworker/product.h"
#include "support/imports/kit.h"

namespace dellnetworkerV3::api::endpoints {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
namespace nw = testsupport::dellnetworker;

// Malformed JSON throws in parse, while JSON that does not fit a Workflow is reported by the
// EXPECT and the test goes on.
Workflow W(const std::string& json) {
  Workflow w;
  EXPECT_TRUE(utils::json::ReadValue(nlohmann::json::parse(json), w, "workflow"));
  return w;
}

// Of the four actions two qualify. "check" has neither backup nor clone data, and "nulls" has both
// keys set to null, which counts as absent. Records are ordered by action first and by asset
// second, and equal assets are not merged.
TEST(NetWorkerPolicies, RecordsPerQualifyingActionAndAsset) {
  // Completes the opened JSON object of each case, so that the cases differ only in workflow name
  // and assets.
  const std::string actions =
      R"("actions":[{"name":"backup","actionSpecificData":{"backup":{"retentionPeriod":"1 Months"}}},
                    {"name":"clone","actionSpecificData":{"clone":{"retentionPeriod":"1 Years"}}},
                    {"name":"check","actionSpecificData":{"probe":{}}},
                    {"name":"nulls","actionSpecificData":{"backup":null,"clone":null}}])";
  struct Case {
    std::string name, policy, workflow;
    std::vector<std::string> assets;
    std::vector<utils::Policy> want;
  } cases[] = {
      {"two actions over two hosts", "Gold", R"({"name":"VMs",)" + actions + "}", {"host-a", "host-b"},
       {{"Gold|VMs|backup", "host-a"}, {"Gold|VMs|backup", "host-b"}, {"Gold|VMs|clone", "host-a"},
        {"Gold|VMs|clone", "host-b"}}},
      {"no assets", "Gold", R"({"name":"VMs",)" + actions + "}", {}, {{"Gold|VMs|backup", ""}, {"Gold|VMs|clone", ""}}},
      {"duplicates kept", "Gold", R"({"name":"",)" + actions + "}", {"host-a", "host-a"},
       {{"Gold|backup", "host-a"}, {"Gold|backup", "host-a"}, {"Gold|clone", "host-a"}, {"Gold|clone", "host-a"}}},
      {"no actions", "Gold", R"({"name":"VMs"})", {"host-a"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(workflowPolicies(c.policy, W(c.workflow), c.assets), c.want) << c.name;
}

// Sizes are added in bytes: 10 * 1024 + 3000 = 13240, with the empty third session adding nothing.
// The exit code decides the status only if no completion status is given, so "Abandoned" stays
// although the exit code is 1.
TEST(NetWorkerRestores, SizesAndStatus) {
  // No server is needed, as restoreFromJob uses the client only to convert dates.
  ApiClient client(Config{});
  struct Case {
    std::string name;
    nw::Job job;
    std::vector<Session> sessions;
    std::string size, status;
  } cases[] = {
      {"two sessions", {.id = 31}, {{.Size = Size{"KB", 10}}, {.Size = Size{"", 3000}}, {}}, "13240", "Succeeded"},
      {"no sessions", {.id = 32}, {}, "0", "Succeeded"},
      {"failed by exit code", {.id = 33, .exitCode = 1}, {}, "0", "Failed"},
      {"completion status wins", {.id = 34, .exitCode = 1, .completionStatus = "Abandoned"}, {}, "0", "Abandoned"},
  };
  for (const auto& c : cases) {
    Job j;
    ASSERT_TRUE(utils::json::ReadValue(nw::ToJson(c.job), j, "job"));
    auto got = restoreFromJob(client, j, c.sessions);
    ASSERT_TRUE(got) << c.name;
    // The times are those of a default nw::Job, 13:10 and 13:20 UTC on 2024-05-01, since no case
    // sets its own.
    EXPECT_EQ(*got, (utils::RestoreEvidence{std::to_string(c.job.id), 1714569000, 1714569600, c.status, c.size}))
        << c.name;
  }
  // The start is readable and the end is not, so the failure can only come from the end date.
  Job bad;
  bad.StartTime = "2024-05-01T13:00:00Z";
  bad.EndTime = "later";
  EXPECT_FALSE(restoreFromJob(client, bad, {}));
}

// Reduces a list result to its length and keeps the error, so that reads with different record
// types fit the one function type used in the table of the last test.
template <typename T>
utils::Result<size_t> CountOf(const utils::Result<std::vector<T>>& r) {
  if (!r) return utils::Fail(r.error());
  return r->size();
}

class PoliciesRead : public testsupport::ImporterTest {
 protected:
  // Used after nw.Start(), because the port is part of the address.
  EndpointApiClient Client() {
    return EndpointApiClient(GetApiClient({"127.0.0.1", std::to_string(nw.port()), nw::User, nw::Password, {}}));
  }
  nw::Product nw;
};

// Checks the assets and also that a group costs one request or none. For "Client" only a present
// but empty workItems list avoids the request, and the items themselves do not appear in the
// query; for "NASDevice" an absent list avoids it too. The type is case-sensitive, so "client"
// finds nothing.
TEST_F(PoliciesRead, GroupAssetsByWorkItemType) {
  struct Case {
    std::string name, group;
    std::vector<std::string> want;
    std::string path, q;  // the one request expected; "" for none
  } cases[] = {
      {"client group without workItems", R"({"name":"pg1","workItemType":"Client"})", {"c1", "c2"}, "clients",
       "protectionGroups:pg1"},
      {"client group with items", R"({"name":"pg1","workItemType":"Client","workItems":["x"]})", {"c1", "c2"},
       "clients", "protectionGroups:pg1"},
      {"client group with empty workItems", R"({"name":"pg1","workItemType":"Client","workItems":[]})", {}, "", ""},
      {"VMware without selection", R"({"name":"v","workItemType":"VMware"})", {}, "", ""},
      {"VMware with empty uuids", R"({"name":"v","workItemType":"VMware","vmwareWorkItemSelection":{"vmUuids":[]}})",
       {}, "", ""},
      {"VMware with uuids",
       R"({"name":"v","workItemType":"VMware","vmwareWorkItemSelection":{"vmUuids":["u1","u2"]}})", {"vm-1"},
       "vmware/vms", "uuid:u1,u2"},
      {"NAS work items", R"({"name":"n","workItemType":"NASDevice","workItems":["nas1","nas2"]})", {"nas1", "nas2"},
       "nasdevices", "name:nas1,nas2"},
      {"NAS without work items", R"({"name":"n","workItemType":"NASDevice"})", {}, "", ""},
      {"NAS with empty work items", R"({"name":"n","workItemType":"NASDevice","workItems":[]})", {}, "", ""},
      {"other type", R"({"name":"o","workItemType":"client","workItems":["a"]})", {}, "", ""},
  };
  nw.Clients("pg1", {"c1", "c2"});
  nw.Route("vmware/vms", {.body = R"({"vms":[{"hostname":"vm-1","ipAddresss":"10.0.0.1"}]})"});
  nw.Route("nasdevices", {.body = R"({"nasDevices":[{"name":"nas1"},{"name":"nas2"}]})"});
  nw.Start();
  auto client = Client();
  for (const auto& c : cases) {
    // The server is shared by all cases, so its log is emptied to leave only the requests of this
    // one.
    nw.server().ClearRecords();
    ProtectionGroup g;
    ASSERT_TRUE(utils::json::ReadValue(nlohmann::json::parse(c.group), g, "group"));
    auto got = client.getAssetsFromProtectionGroup(g);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
    auto reqs = nw.server().Requests();
    if (c.path.empty()) {
      EXPECT_THAT(reqs, IsEmpty()) << c.name;
      continue;
    }
    // Must hold before reqs[0] is read below.
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].path, std::string(nw::Root) + c.path) << c.name;
    EXPECT_EQ(reqs[0].params.count("q"), 1u);
    EXPECT_EQ(reqs[0].params.find("q")->second, c.q) << c.name;
  }
}

// host-a belongs to both groups and is expected twice. The second workflow has no name and no
// groups, which gives "Gold|backup" with an empty asset. "Silver" adds no records, so they all
// come from one task and their exact order can be compared.
TEST_F(PoliciesRead, PoliciesWalkWorkflowsAndEscapeGroupNames) {
  nw.Policies(R"({"protectionPolicies":[
      {"name":"Gold","workflows":[
        {"name":"VMs","protectionGroups":["pg/1 ?x","pg2"],
         "actions":[{"name":"backup","actionSpecificData":{"backup":{}}},{"name":"check","actionSpecificData":{}}]},
        {"name":"","protectionGroups":[],"actions":[{"name":"backup","actionSpecificData":{"clone":{}}}]}]},
      {"name":"Silver","workflows":[]}]})");
  nw.ProtectionGroup("pg/1 ?x", R"({"name":"pg/1 ?x","workItemType":"Client"})");
  nw.ProtectionGroup("pg2", R"({"name":"pg2","workItemType":"Client"})");
  nw.Clients("pg/1 ?x", {"host-a", "host-b"});
  nw.Clients("pg2", {"host-a"});
  nw.Start();
  auto got = Client().GetPolicies();
  ASSERT_TRUE(got) << got.error().text();
  std::vector<utils::Policy> want = {{"Gold|VMs|backup", "host-a"}, {"Gold|VMs|backup", "host-b"},
                                     {"Gold|VMs|backup", "host-a"}, {"Gold|backup", ""}};
  EXPECT_EQ(*got, want);
  // Makes sure the request was really seen, as the loop alone would also pass without it. The path
  // is matched decoded, then the raw target has to show the slash, space and question mark
  // escaped, so that the name stays one segment.
  bool escaped = false;
  for (const auto& r : nw.server().Requests())
    if (r.path == std::string(nw::Root) + "protectiongroups/pg/1 ?x") {
      EXPECT_EQ(r.target, std::string(nw::Root) + "protectiongroups/pg%2F1%20%3Fx");
      escaped = true;
    }
  EXPECT_TRUE(escaped);
}

// Covers both ways the list can fail, a body that is not JSON and a refused request. Neither error
// may be a location, in contrast to the failures of GetJobSessions.
TEST_F(PoliciesRead, ThePolicyListsOwnFailuresAreNotWrapped) {
  nw.Policies("not json");
  nw.Start();
  auto got = Client().GetPolicies();
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().isLocation());

  nw::Product down;
  down.Route("protectionpolicies", {.status = 401, .body = "Unauthorized"});
  down.Start();
  EndpointApiClient c(GetApiClient({"127.0.0.1", std::to_string(down.port()), "u", "p", {}}));
  auto refused = c.GetPolicies();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().isLocation());
  EXPECT_THAT(refused.error().text(), HasSubstr("Status: 401 Unauthorized"));
  // The refused list is asked for once; a 401 does not lead to a second request.
  EXPECT_EQ(down.Count("protectionpolicies"), 1u);
}

// The order is left open because every job runs as its own task. Job 32 is a "save job" and still
// gives a record, since the type is not checked, and with no sessions its size is "0".
TEST_F(PoliciesRead, RestoresOfTheWindow) {
  nw.Restores("2024-05-01T13:00:00Z", "2024-05-01T14:50:00Z",
              {{.id = 31, .type = "recover job"}, {.id = 32, .type = "save job", .exitCode = 1}});
  nw.RecoveringSessions(31, {{.mode = "Recovering", .size = {{10, "KB"}}}, {.mode = "Recovering", .size = {{3000, ""}}}});
  nw.RecoveringSessions(32, {});
  nw.Start();
  auto got = Client().GetRestores("2024-05-01T13:00:00Z", "2024-05-01T14:50:00Z");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_THAT(*got, UnorderedElementsAreArray(std::vector<utils::RestoreEvidence>{
                        {"31", 1714569000, 1714569600, "Succeeded", "13240"},
                        {"32", 1714569000, 1714569600, "Failed", "0"}}));
}

// Forty items per list are well above the limit of fifteen, so a read without a limit would have
// the chance to exceed it.
TEST_F(PoliciesRead, EachListReadHasAtMostFifteenRequestsInFlight) {
  // The delay keeps requests open long enough to overlap; with instant replies the count in flight
  // could stay low even without a limit.
  const auto slow = std::chrono::milliseconds(20);
  std::string policies = R"({"protectionPolicies":[)";
  std::vector<nw::Job> jobs, restores;
  // Each policy has one workflow, one group and one backup action, and the group has the single
  // client "h", so forty policies give forty records. The job ids start at 100 and the restore ids
  // at 200, which keeps the two lists apart.
  for (int i = 0; i < 40; ++i) {
    policies += std::string(i ? "," : "") + R"({"name":"P)" + std::to_string(i) +
                R"(","workflows":[{"name":"w","protectionGroups":["pg"],)"
                R"("actions":[{"name":"a","actionSpecificData":{"backup":{}}}]}]})";
    jobs.push_back({.id = 100 + i});
    restores.push_back({.id = 200 + i, .type = "recover job"});
  }
  nw.Policies(policies + "]}");
  nw.Route("protectiongroups/pg", {.body = R"({"name":"pg","workItemType":"Client"})", .delay = slow});
  nw.Clients("pg", {"h"});
  nw.Jobs(jobs, "s", "e");
  nw.Restores("s", "e", restores);
  for (int i = 0; i < 40; ++i)
    nw.Route("jobgroups/" + std::to_string(100 + i), {.body = nw::JobsBody({}), .delay = slow});
  nw.Route("sessions", {.body = nw::SessionsBody({}), .delay = slow});
  nw.Start();
  auto client = Client();

  struct Case {
    std::string name;
    // Held as a function so that the read starts only after the log has been cleared for its case.
    std::function<utils::Result<size_t>()> read;
  } cases[] = {
      {"policies", [&] { return CountOf(client.GetPolicies()); }},
      {"job sessions", [&] { return CountOf(client.GetJobSessions("s", "e")); }},
      {"restores", [&] { return CountOf(client.GetRestores("s", "e")); }},
  };
  for (const auto& c : cases) {
    // Without this the highest count of an earlier read would be carried into the next one.
    nw.server().ClearRecords();
    auto got = c.read();
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    // Guards the limit check below: a read that dropped work could stay under fifteen without
    // proving anything.
    EXPECT_EQ(*got, 40u) << c.name;
    EXPECT_LE(nw.server().MaxInFlight(), 15) << c.name;
  }
}

}  // namespace
}  // namespace dellnetworkerV3::api::endpoints
