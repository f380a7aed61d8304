// Whole passes of the real agent (test build) where one product reply is faulty. The faulty connection's run
// ends with an error naming what was wrong; the next connection (the fixture importer) still runs and uploads;
// nothing is sent for the faulty connection and its last_updated stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/http/product_server.h"
#include "support/imports/commvault/fixtures.h"
#include "support/imports/druva/product.h"
#include "support/imports/fixture_importer.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
#include "utils/sqlite.h"

namespace {

using namespace testsupport;
namespace nb = testsupport::netBackup;

// The faulty replies every JSON product can send.
struct Fault {
  std::string name;
  Fixture reply;
  std::string says;       // a piece of the connection's error naming the fault
  bool tolerated = false;  // read on (invalid UTF-8 becomes U+FFFD): the run may succeed, with valid text only
};

std::vector<Fault> JsonFaults() {
  return {
      {"ClosesTheConnection", {.drop = true}, "Empty reply from server"},
      {"TruncatedJson", {.body = R"({"data":[{"id":"1","attributes":{"jobId":1,)"}, "unexpected end of input"},
      {"ReplyOfAnotherShape", {.body = R"(["not", "an", "object"])"}, "cannot unmarshal"},
      {"InvalidUtf8", {.body = "{\"data\":[{\"id\":\"\xff\xfe\xc3\",\"attributes\":{}}]}"}, "", true},
      {"DeeplyNested", {.body = std::string(100000, '[')}, "parse error"},
      {"ServerErrorWithLargeBody", {.status = 500, .body = std::string(4 << 20, 'x')}, "500"},
  };
}

// One importer family member: mounts its stand-in with `fault` on one route and returns the connection.
struct Product {
  std::string name;
  std::function<std::pair<std::shared_ptr<void>, PassConnection>(const Fixture& fault)> mount;
};

std::vector<Product> JsonProducts() {
  return {
      {"NetBackup",
       [](const Fixture& fault) {
         auto p = std::make_shared<ProductServer>();
         nb::MountBasics(*p);
         p->Route("GET", "/admin/jobs", fault, nb::BackupJobsQuery());
         p->Route("GET", "/admin/jobs", {.body = nb::JobsPage({})}, nb::RestoreJobsQuery());
         p->Start();
         return std::pair<std::shared_ptr<void>, PassConnection>{
             p, {.tool = "NetBackup", .version = "104",
                 .settings = {{"api_url", p->url()}, {"username", "admin"}, {"password", "pw"}},
                 .lastCollectDate = nb::WindowStart}};
       }},
      {"Commvault",
       [](const Fixture& fault) {
         auto cv = std::make_shared<commvault::Product>();
         commvault::MountFixtures(*cv);
         cv->Route("POST", "Jobs", fault, commvault::Product::JobsQuery(0));
         cv->Start();
         return std::pair<std::shared_ptr<void>, PassConnection>{
             cv, {.tool = "Commvault", .version = "1132",
                  .settings = {{"api_url", cv->url() + "/"}, {"username", "backupadmin"}, {"password", "pw"}},
                  .lastCollectDate = commvault::WindowStart}};
       }},
      {"Druva",
       [](const Fixture& fault) {
         auto druva = std::make_shared<testsupport::druva::Product>();
         druva->MountEmpty();
         druva->server().Route("GET", testsupport::druva::ReportPath("vmware", "policies"), fault);
         druva->Start();
         return std::pair<std::shared_ptr<void>, PassConnection>{
             druva, {.tool = "Druva", .version = "1", .settings = druva->Settings(),
                     .lastCollectDate = "2024-05-01T00:00:00Z"}};
       }},
  };
}

struct FaultCase {
  Product product;
  Fault fault;
};

std::vector<FaultCase> Cases() {
  std::vector<FaultCase> out;
  for (const auto& p : JsonProducts())
    for (const auto& f : JsonFaults()) out.push_back({p, f});
  return out;
}

std::string LastUpdated(const std::string& importDb, const std::string& name) {
  auto db = utils::sqlite::Db::Open(importDb);
  EXPECT_TRUE(db);
  if (!db) return "";
  auto st = db->Prepare("SELECT last_updated FROM tool_settings WHERE name = '" + name + "'");
  EXPECT_TRUE(st);
  if (!st || !*st->Step()) return "<no row>";
  return st->Text(0);
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.product.name << "/" << c.fault.name; }

class JsonProductFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonProductFaults, RunEndsWithAClearErrorAndThePassGoesOn) {
  TrustTestCA trust;
  TempDir scratch;
  const auto& [product, fault] = GetParam();
  auto [standIn, connection] = product.mount(fault.reply);
  connection.name = "conn-faulty";
  connection.connectionId = "connection-faulty";

  FixtureRecords records;
  records.policies.push_back({.PolicyName = "Daily", .AssetName = "host1"});
  scratch.write("records.json", FixtureJson(records));
  PassRunner pass(connection);
  pass.Add({.tool = FixtureToolName, .version = FixtureToolVersion,
            .settings = {{"fixture_file", scratch.file("records.json")}},
            .lastCollectDate = "2024-05-01T00:00:00Z", .name = "conn-fx", .connectionId = "connection-fx"});

  auto r = pass.Run(180);
  const std::string all = r.process.out + r.process.err;
  EXPECT_TRUE(r.Succeeded("conn-fx")) << all;
  EXPECT_TRUE(LastUpdated(pass.importDb(), "conn-fx").starts_with("2024-05-01")) << "the pass went on";
  // Outside text is cut before it reaches the terminal and the logs.
  EXPECT_LT(all.size(), 256u * 1024) << all.substr(0, 2000);
  for (const auto& report : r.logReports) EXPECT_LT(report.dump().size(), 256u * 1024);
  const std::string failedLine = "Name: conn-faulty, Tool: " + connection.tool + " was not processed correctly";
  if (fault.tolerated) {
    for (const auto& u : r.uploads) {
      ASSERT_TRUE(u.file) << u.decryptError;
      for (const auto& s : u.file->jobSessions) EXPECT_TRUE(ValidUtf8(s.policy_name + s.assets + s.logs));
    }
    return;
  }
  EXPECT_NE(r.process.out.find(failedLine), std::string::npos) << all;
  EXPECT_NE(all.find(fault.says), std::string::npos) << all.substr(0, 4000);
  for (const auto& u : r.uploads) EXPECT_EQ(u.connectionId, "connection-fx");
  EXPECT_EQ(r.uploads.size(), 1u);
  // Still the registration time: only a successful run moves it to its window start.
  EXPECT_FALSE(LastUpdated(pass.importDb(), "conn-faulty").starts_with("2024-")) << all;
}

INSTANTIATE_TEST_SUITE_P(Family, JsonProductFaults, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.product.name + "_" + info.param.fault.name; });

}  // namespace
