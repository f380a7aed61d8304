#include "imports/dellnetworker/dellnetworkerV3/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imports/registry.h"
#include "support/imports/dellnetworker/product.h"
#include "support/imports/kit.h"
#include "variables/variables.h"

namespace dellnetworkerV3 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace nw = testsupport::dellnetworker;

constexpr const char* Start = "2024-05-01T10:00:00-03:00";
constexpr const char* End = "2024-05-01T11:50:00-03:00";
constexpr const char* StartUTC = "2024-05-01T13:00:00Z";
constexpr const char* EndUTC = "2024-05-01T14:50:00Z";

class NetWorkerExecute : public testsupport::ImporterTest {
 protected:
  utils::Status Run(nw::Product& p, const std::string& start = Start) {
    http::types::RetrieveConnectionParamsResponse params;
    params.Result.Settings = p.Settings();
    auto ex = imports::FindExecutor("Dell NetWorker", "3");
    EXPECT_NE(ex, nullptr);
    return ex->Execute({}, params, start, End, utils::Zone::Fixed(-3 * 3600), send.Callback());
  }
  testsupport::SendRecorder send;
};

TEST_F(NetWorkerExecute, OneRunReadsTheThreeListsAndSendsThemOnce) {
  nw::Product p;
  p.Policies(R"({"protectionPolicies":[{"name":"Gold","workflows":[{"name":"","protectionGroups":[],
                 "actions":[{"name":"backup","actionSpecificData":{"backup":{}}}]}]}]})");
  p.Jobs({{.id = 1, .host = "host-a"}}, StartUTC, EndUTC);
  p.Group(1, {{.id = 1, .host = "host-a", .level = "full"}});
  p.SavingSessions(1, {});
  p.Restores(StartUTC, EndUTC, {{.id = 40, .type = "recover job"}});
  p.RecoveringSessions(40, {});
  p.Start();
  auto st = Run(p);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(send.calls, 1);
  ASSERT_EQ(send.sessions.size(), 1u);
  EXPECT_EQ(send.sessions[0].PolicyName, "host-a");
  EXPECT_EQ(send.sessions[0].Level, "full");
  EXPECT_EQ(send.policies, (std::vector<utils::Policy>{{"Gold|backup", ""}}));
  ASSERT_EQ(send.restores.size(), 1u);
  EXPECT_EQ(send.restores[0].SessionId, "40");
  EXPECT_THAT(Infos(), ElementsAre("Processing policies...", "Processing job sessions...", "Processing restores..."));
  // Policies first, restores last.
  auto reqs = p.server().Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().path, std::string(nw::Root) + "protectionpolicies");
  EXPECT_EQ(reqs.back().path, std::string(nw::Root) + "sessions");
  EXPECT_EQ(reqs.back().params.find("q")->second, "jobId:40");
}

TEST_F(NetWorkerExecute, NothingInTheWindowStillSendsOnce) {
  nw::Product p;
  p.Start();
  auto st = Run(p);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(send.calls, 1);
  EXPECT_THAT(send.sessions, IsEmpty());
  EXPECT_THAT(send.policies, IsEmpty());
  EXPECT_THAT(send.restores, IsEmpty());
}

TEST_F(NetWorkerExecute, AFailingRequestFailsTheRunAndSendsNothing) {
  const std::string policy = R"({"protectionPolicies":[{"name":"Gold","workflows":[{"name":"w",
      "protectionGroups":["pg"],"actions":[{"name":"a","actionSpecificData":{"backup":{}}}]}]}]})";
  struct Case {
    std::string name;
    std::function<void(nw::Product&)> mount;
    std::string want;
  } cases[] = {
      {"protection group",
       [&](nw::Product& p) {
         p.Policies(policy);
         p.ProtectionGroup("pg", {R"({"name":)"});
       },
       "Debug Data:\n\"{\\\"name\\\":\""},
      {"saving sessions",
       [](nw::Product& p) {
         p.Jobs({{.id = 1}});
         p.Group(1, {});
         p.Route("sessions", {.status = 503, .body = "busy"});
       },
       "request error: busy\n Status: 503 Service Unavailable"},
      {"backup instances",
       [](nw::Product& p) {
         p.Jobs({{.id = 1}});
         p.Group(1, {});
         p.SavingSessions(1, {{.saveSetId = "s1"}});
         p.Backups("s1", {{"s1", 1, ""}});
         p.Route("backups/s1/instances", {.status = 404, .body = "gone"});
       },
       "Status: 404 Not Found"},
      {"recovering sessions",
       [](nw::Product& p) {
         p.Restores(StartUTC, EndUTC, {{.id = 40}, {.id = 41}});
         p.RecoveringSessions(40, {});
       },
       "404 Not Found"},
  };
  for (const auto& c : cases) {
    variables::LogStack.clear();
    send = {};
    nw::Product p;
    c.mount(p);
    p.Start();
    auto st = Run(p);
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().text(), HasSubstr(c.want)) << c.name;
    EXPECT_EQ(send.calls, 0) << c.name;
  }
}

TEST_F(NetWorkerExecute, ABadWindowEndsTheRunBeforeAnyRequest) {
  nw::Product p;
  p.Start();
  auto st = Run(p, "yesterday");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().isLocation());
  EXPECT_EQ(send.calls, 0);
  EXPECT_THAT(p.server().Requests(), IsEmpty());
  EXPECT_THAT(Infos(), IsEmpty());
}

TEST_F(NetWorkerExecute, TheSendErrorIsTheResult) {
  nw::Product p;
  p.Start();
  send.reply = utils::Failf("upload refused");
  auto st = Run(p);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload refused");
  EXPECT_EQ(send.calls, 1);
}

}  // namespace
}  // namespace dellnetworkerV3
