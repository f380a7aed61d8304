// Schedule policies resolved through their associations, against the stand-in product.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "imports/commvault/commvaultV1132/harness_test.h"

namespace commvaultV1132::api::endpoints {
namespace {

using commvaultV1132::testkit::ConfigFor;
using commvaultV1132::testkit::FakeClock;
using commvaultV1132::testkit::LoginOk;
using testsupport::commvault::Product;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Builds one listing entry. With the defaults (type 0, one associated object, no index backup) the
// entry is one whose details the cases expect to be requested; type, associated and index each
// switch on another reason to answer without them. The doubled braces are fmt's escape for a
// literal brace. The name goes in without JSON escaping, so it must hold no quote or backslash.
std::string PolicyJson(const std::string& name, int64_t id, int type = 0, int64_t associated = 1, bool index = false) {
  return fmt::format(
      R"({{"task":{{"taskName":"{}","taskId":{},"associatedObjects":{},"policyType":{},"taskFlags":{{"isIndexBackup":{}}}}}}})",
      name, id, associated, type, index ? "true" : "false");
}

// Wraps ready-made entries into the listing reply. The comma is written only when something is
// already in the list, so no entries give {"taskDetail":[]} and two give {"taskDetail":[a,b]}.
std::string Listing(const std::vector<std::string>& policies) {
  std::string list;
  for (const auto& p : policies) list += (list.empty() ? "" : ",") + p;
  return R"({"taskDetail":[)" + list + "]}";
}

// The product side: the client group 7, the virtual-server subclient 21 and the plan 5 every case may use.
void MountShared(Product& p) {
  p.Route("POST", "login", LoginOk());
  p.Route("GET", "ClientGroup/7",
          {.body = R"({"clientGroupDetail":{"associatedClients":[{"clientName":"fs01"},{"clientName":"fs02"}]}})"});
  // Group 8 exists but has no clients: the cases expect no pair at all from it, not a pair with an
  // empty client.
  p.Route("GET", "ClientGroup/8", {.body = R"({"clientGroupDetail":{"associatedClients":[]}})"});
  // Of the two children only web01, type 9, is expected as an asset; the type 3 entry is left out.
  // The subclient's own client vc01 is expected beside it, so this reply stands for two pairs.
  p.Route("GET", "Subclient/21",
          {.body = R"({"subClientProperties":[{"subClientEntity":{"clientName":"vc01"},)"
                   R"("vmContent":{"children":[{"displayName":"web01","type":9},{"displayName":"Cluster","type":3}]}}]})"});
  // Without vmContent the subclient yields just its client, vc02.
  p.Route("GET", "Subclient/22", {.body = R"({"subClientProperties":[{"subClientEntity":{"clientName":"vc02"}}]})"});
  // No properties at all: the case expects one pair with an empty client rather than an error.
  p.Route("GET", "Subclient/23", {.body = R"({"subClientProperties":[]})"});
  // The two entities take different ways: application 81 is answered by its own clientName,
  // application 106 goes through Subclient/22. That is why plan 5 stands for db01 and vc02. The
  // reader in records.cpp asks for "Entities", so these pairs also depend on key lookup ignoring
  // letter case.
  p.Route("GET", "v2/Plan/5/AssociatedEntities",
          {.body = R"({"entities":[{"applicationId":81,"clientName":"db01"},{"applicationId":106,"subclientId":22}]})"});
  p.Route("GET", "v2/Plan/6/AssociatedEntities", {.body = R"({"entities":[]})"});
  // Plan 6 has an empty entities list and plan 7 has no such key. The first gives no pairs, the
  // second one pair with an empty client, so the two replies must stay different.
  p.Route("GET", "v2/Plan/7/AssociatedEntities", {.body = R"({"plan":{"planId":7}})"});
}

class PoliciesTest : public commvaultV1132::testkit::CommvaultTest {
 protected:
  FakeClock clock;
};

// Walks through the decisions of GetPolicies one by one, in three groups: policies settled from
// the listing alone, associations that are absent, null or empty, and the order in which plan,
// client group, virtual server and plain client are tried. When an association could match several
// kinds, the expected pairs show which one wins: planId 5 with clientGroupId 7 resolves the plan,
// not the group.
TEST_F(PoliciesTest, PairsOfEachKindOfPolicyAndAssociation) {
  struct Case {
    std::string name;
    std::string policy;        // one entry of the listing, task id 11
    std::string associations;  // the details' taskInfo members; "" when no details are routed
    std::vector<utils::Policy> want;
    // Whether SchedulePolicy/11 must be asked for; a policy settled by the listing must cost no
    // further request.
    bool detailsRead;
  } cases[] = {
      {"other policy type", PolicyJson("P", 11, 2), "", {}, false},
      {"nothing associated", PolicyJson("P", 11, 0, 0), "", {{"P", ""}}, false},
      {"auxiliary copy", PolicyJson("P", 11, 1), "", {{"P", ""}}, false},
      {"backup copy", PolicyJson("P", 11, 3), "", {{"P", ""}}, false},
      {"index backup", PolicyJson("P", 11, 0, 1, true), "", {{"P", ""}}, false},
      {"no associations key", PolicyJson("P", 11), R"("task":{})", {{"P", ""}}, true},
      {"null associations", PolicyJson("P", 11), R"("associations":null)", {{"P", ""}}, true},
      {"empty associations", PolicyJson("P", 11), R"("associations":[])", {}, true},
      {"plain client", PolicyJson("P", 11), R"("associations":[{"clientName":"fs09","applicationId":33}])",
       {{"P", "fs09"}}, true},
      {"client without a name", PolicyJson("P", 11), R"("associations":[{"clientId":4}])", {{"P", ""}}, true},
      {"client group", PolicyJson("P", 11), R"("associations":[{"clientGroupId":7}])", {{"P", "fs01"}, {"P", "fs02"}},
       true},
      {"empty client group", PolicyJson("P", 11), R"("associations":[{"clientGroupId":8}])", {}, true},
      {"plan before group", PolicyJson("P", 11), R"("associations":[{"planId":5,"clientGroupId":7}])",
       {{"P", "db01"}, {"P", "vc02"}}, true},
      {"plan of no entities", PolicyJson("P", 11), R"("associations":[{"planId":6}])", {}, true},
      {"plan without entities key", PolicyJson("P", 11), R"("associations":[{"planId":7}])", {{"P", ""}}, true},
      {"zero plan id is no plan", PolicyJson("P", 11), R"("associations":[{"planId":0,"clientName":"fs03"}])",
       {{"P", "fs03"}}, true},
      {"group with a subclient is a virtual server", PolicyJson("P", 11),
       R"("associations":[{"clientGroupId":7,"subclientId":21,"applicationId":106}])", {{"P", "web01"}, {"P", "vc01"}},
       true},
      {"group with a subclient is a client", PolicyJson("P", 11),
       R"("associations":[{"clientGroupId":7,"subclientId":21,"applicationId":33,"clientName":"fs04"}])",
       {{"P", "fs04"}}, true},
      {"virtual server without content", PolicyJson("P", 11),
       R"("associations":[{"applicationId":106,"subclientId":22}])", {{"P", "vc02"}}, true},
      {"virtual server without subclient", PolicyJson("P", 11),
       R"("associations":[{"applicationId":106,"subclientId":23}])", {{"P", ""}}, true},
      {"same client twice", PolicyJson("P", 11),
       R"("associations":[{"clientName":"fs01"},{"clientGroupId":7}])", {{"P", "fs01"}, {"P", "fs01"}, {"P", "fs02"}},
       true},
  };
  for (const auto& c : cases) {
    // A new product and client for each case keep routes and request counts from carrying over to
    // the next.
    Product p;
    MountShared(p);
    p.Route("GET", "SchedulePolicy", {.body = Listing({c.policy})});
    // The case text holds only the members of taskInfo, so "task":{} becomes a taskInfo without an
    // associations key, which is another case than null or [].
    if (!c.associations.empty()) p.Route("GET", "SchedulePolicy/11", {.body = R"({"taskInfo":{)" + c.associations + "}}"});
    p.Start();
    EndpointApiClient client(GetApiClient(ConfigFor(p.url())));
    auto pairs = client.GetPolicies();
    ASSERT_TRUE(pairs) << c.name << ": " << pairs.error().text();
    // Order is free but repeats count: "same client twice" needs fs01 two times. Repeats are
    // dropped later by processor::policy::Process, not by GetPolicies.
    EXPECT_THAT(*pairs, UnorderedElementsAreArray(c.want)) << c.name;
    EXPECT_EQ(p.Count("GET", "SchedulePolicy/11"), c.detailsRead ? 1u : 0u) << c.name;
  }
}

// Checks that details are fetched in parallel within a limit and that each reply stays with its
// own policy: policy Pn has task id 100+n and must come back with client cn.
TEST_F(PoliciesTest, ManyPoliciesAreResolvedTogether) {
  Product p;
  MountShared(p);
  std::vector<std::string> policies;
  std::vector<utils::Policy> want;
  // The 250 ms delay holds each request open long enough to overlap with others. One after the
  // other, 30 of them would take 7.5 seconds and never show more than one in flight.
  for (int i = 0; i < 30; ++i) {
    policies.push_back(PolicyJson("P" + std::to_string(i), 100 + i));
    p.Route("GET", "SchedulePolicy/" + std::to_string(100 + i),
            {.body = fmt::format(R"({{"taskInfo":{{"associations":[{{"clientName":"c{}"}}]}}}})", i),
             .delay = std::chrono::milliseconds(250)});
    want.push_back({"P" + std::to_string(i), "c" + std::to_string(i)});
  }
  // A type 1 policy needs no details, so it has no route here; its pair must still appear among
  // the resolved ones.
  policies.push_back(PolicyJson("Copy", 99, 1));
  want.push_back({"Copy", ""});
  p.Route("GET", "SchedulePolicy", {.body = Listing(policies)});
  p.Start();
  EndpointApiClient client(GetApiClient(ConfigFor(p.url())));
  auto pairs = client.GetPolicies();
  ASSERT_TRUE(pairs) << pairs.error().text();
  EXPECT_THAT(*pairs, UnorderedElementsAreArray(want));
  // Upper limit on simultaneous requests to the product; raising the number of workers above 15
  // breaks this line.
  EXPECT_LE(p.MaxInFlight(), 15);
  EXPECT_GE(p.MaxInFlight(), 5);  // workers overlap (bound kept loose for loaded machines)
}

TEST_F(PoliciesTest, FailuresAreWrappedAsEachRequestSays) {
  struct Case {
    std::string name;
    // "-" leaves the details path to the failing route; any other text is the details reply that
    // leads on to the failing request.
    std::string detailsBody;  // "" : the listing itself fails
    std::string failingPath;
    // What isLocation() must say of the error. The listing and the client group hand their error
    // up as it is, the other three requests wrap it.
    bool wrapped;
  } cases[] = {
      {"listing", "", "SchedulePolicy", false},
      {"details", "-", "SchedulePolicy/11", true},
      {"plan", R"({"taskInfo":{"associations":[{"planId":9}]}})", "v2/Plan/9/AssociatedEntities", true},
      {"client group", R"({"taskInfo":{"associations":[{"clientGroupId":9}]}})", "ClientGroup/9", false},
      {"subclient", R"({"taskInfo":{"associations":[{"applicationId":106,"subclientId":9}]}})", "Subclient/9", true},
  };
  for (const auto& c : cases) {
    Product p;
    MountShared(p);
    p.Route("GET", c.failingPath, {.status = 500, .body = "down"});
    if (!c.detailsBody.empty()) {
      // Q is type 1 and resolves without a request, so the case also shows that one failing policy
      // fails the whole call instead of returning the pairs that worked.
      p.Route("GET", "SchedulePolicy", {.body = Listing({PolicyJson("P", 11), PolicyJson("Q", 12, 1)})});
      if (c.detailsBody != "-") p.Route("GET", "SchedulePolicy/11", {.body = c.detailsBody});
    }
    p.Start();
    EndpointApiClient client(GetApiClient(ConfigFor(p.url())));
    auto pairs = client.GetPolicies();
    ASSERT_FALSE(pairs) << c.name;
    EXPECT_EQ(pairs.error().status(), 500) << c.name;
    EXPECT_EQ(pairs.error().isLocation(), c.wrapped) << c.name << ": " << pairs.error().text();
    EXPECT_THAT(pairs.error().text(), HasSubstr("request error: down")) << c.name;
  }
}

// The reply is valid JSON, but associations is an object where a list is expected, so the request
// succeeds and the decoding fails.
TEST_F(PoliciesTest, UnreadableDetailsCarryTheReplyAsDebugData) {
  Product p;
  MountShared(p);
  p.Route("GET", "SchedulePolicy", {.body = Listing({PolicyJson("P", 11)})});
  p.Route("GET", "SchedulePolicy/11", {.body = R"({"taskInfo":{"associations":{}}})"});
  p.Start();
  EndpointApiClient client(GetApiClient(ConfigFor(p.url())));
  auto pairs = client.GetPolicies();
  ASSERT_FALSE(pairs);
  EXPECT_TRUE(pairs.error().isLocation());
  // The debug data is the whole reply written as one JSON string, hence the outer quotes and the
  // escaped inner ones.
  EXPECT_EQ(pairs.error().debugData().value_or(""), R"("{\"taskInfo\":{\"associations\":{}}}")");
}

}  // namespace
}  // namespace commvaultV1132::api::endpoints
