// Whole passes of the real agent (test build) where one product reply is faulty. The faulty connection's run
// ends with an error naming what was wrong; the next connection (the fixture importer) still runs and uploads;
// nothing is sent for the faulty connection and its last_updated stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "support/http/product_server.h"
#include "support/imports/IBMStorageProtect/product.h"
#include "support/imports/arcServeUDP/fixture.h"
#include "support/imports/backupExec/fixtures.h"
#include "support/imports/acronis/product.h"
#include "support/imports/avamar/product.h"
#include "support/imports/awsBackup/fixtures.h"
#include "support/imports/azureBackup/product.h"
#include "support/imports/clumio/product.h"
#include "support/imports/commvault/fixtures.h"
#include "support/imports/dataProtector/product.h"
#include "support/imports/dellnetworker/product.h"
#include "support/imports/druva/product.h"
#include "support/imports/fixture_importer.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
#include "support/imports/oracleBackup/fixtures.h"
#include "support/imports/veeam/pg_database.h"
#include "support/sql/fake_driver.h"
#include "support/sql/pg_server.h"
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

// A stand-in mounted for one pass: what keeps it running, the connection pointing at it, the environment the
// agent needs to reach it.
struct Mounted {
  std::shared_ptr<void> standIn;
  PassConnection connection;
  std::vector<std::string> env{};
};

// Where a product's fault goes: on a listing the run reads (Data), or on its sign-in (Login: one attempt, no
// retries, so a stall costs one time-out).
enum class Where { Data, Login };

// One importer family member: mounts its stand-in with `fault` on one route.
struct Product {
  std::string name;
  std::function<Mounted(const Fixture& fault, Where where)> mount;
  std::map<std::string, std::string> says{};  // by fault name: this importer's words, where they differ
  std::set<std::string> tolerated{};          // fault names this importer legitimately reads on from
};

template <typename T>
Mounted Mount(std::shared_ptr<T> standIn, PassConnection connection, std::vector<std::string> env = {}) {
  return {std::move(standIn), std::move(connection), std::move(env)};
}

std::vector<Product> JsonProducts() {
  return {
      {"NetBackup",
       [](const Fixture& fault, Where where) {
         auto p = std::make_shared<ProductServer>();
         nb::MountBasics(*p);
         if (where == Where::Login) p->Route("POST", "/login", fault);
         p->Route("GET", "/admin/jobs", where == Where::Data ? fault : Fixture{.body = nb::JobsPage({})},
                  nb::BackupJobsQuery());
         p->Route("GET", "/admin/jobs", {.body = nb::JobsPage({})}, nb::RestoreJobsQuery());
         p->Start();
         return Mount(p, {.tool = "NetBackup", .version = "104",
                          .settings = {{"api_url", p->url()}, {"username", "admin"}, {"password", "pw"}},
                          .lastCollectDate = nb::WindowStart});
       }},
      {"Commvault",
       [](const Fixture& fault, Where) {
         auto cv = std::make_shared<commvault::Product>();
         commvault::MountFixtures(*cv);
         cv->Route("POST", "Jobs", fault, commvault::Product::JobsQuery(0));
         cv->Start();
         return Mount(cv, {.tool = "Commvault", .version = "1132",
                           .settings = {{"api_url", cv->url() + "/"}, {"username", "backupadmin"}, {"password", "pw"}},
                           .lastCollectDate = commvault::WindowStart});
       }},
      {"Druva",
       [](const Fixture& fault, Where) {
         auto druva = std::make_shared<testsupport::druva::Product>();
         druva->MountEmpty();
         druva->server().Route("GET", testsupport::druva::ReportPath("vmware", "policies"), fault);
         druva->Start();
         return Mount(druva, {.tool = "Druva", .version = "1", .settings = druva->Settings(),
                              .lastCollectDate = "2024-05-01T00:00:00Z"});
       }},
      {"Acronis",
       [](const Fixture& fault, Where where) {
         auto p = std::make_shared<acronis::Product>();
         if (where == Where::Login) p->server().Route("POST", "/api/2/idp/token", fault);
         else p->server().Route("GET", "/api/task_manager/v2/tasks", fault);
         p->Start();
         return Mount(p, {.tool = "Acronis Cyber Protect Cloud", .version = "1",
                          .settings = {{"api_url", p->url()}, {"client_id", "cid"}, {"secret_key", "sk"}},
                          .lastCollectDate = "2024-05-01T00:00:00Z"});
       }},
      {"Avamar",
       [](const Fixture& fault, Where) {
         auto av = std::make_shared<avamar::Product>();
         // Listings are tried again for about two minutes when no reply or a 5xx comes: those faults go on the
         // sign-in, which is tried once.
         if (fault.drop || fault.status >= 500) av->server().Route("POST", av->Path("/oauth/token"), fault);
         else av->server().Route("GET", av->Path("/v1/groups"), fault);
         av->Start();
         return Mount(av, {.tool = "Avamar", .version = "19",
                           .settings = {{"api_url", av->url()}, {"username", "admin"}, {"password", "pw"},
                                        {"client_id", "cid"}, {"client_secret", "cs"}},
                           .lastCollectDate = "2024-05-01T00:00:00Z"});
       }},
      {"IBMStorageProtect",
       [](const Fixture& fault, Where) {
         auto oc = std::make_shared<ibm::Product>();
         oc->server().RouteBody("POST", ibm::CommandPath, "FROM CLIENT_SCHEDULES CS", fault);
         oc->Start();
         return Mount(oc, {.tool = "IBM Storage Protect", .version = "8122",
                           .settings = {{"api_url", oc->url()}, {"username", "admin"}, {"password", "pw"}},
                           .lastCollectDate = "2024-05-01T00:00:00Z"});
       }},
      {"NetWorker",
       [](const Fixture& fault, Where) {
         auto nw = std::make_shared<dellnetworker::Product>();
         nw->Route("jobs", fault);
         nw->Start();
         return Mount(nw, {.tool = "Dell NetWorker", .version = "3", .settings = nw->Settings(),
                           .lastCollectDate = "2024-05-01T10:00:00-03:00"});
       }},
      {"DataProtector",
       [](const Fixture& fault, Where) {
         auto dp = std::make_shared<dataProtector::Product>();
         // A listing without a reply is tried again for about two minutes: a dropped connection goes on the
         // sign-in, which is tried once.
         if (fault.drop) dp->server().Route("POST", dataProtector::TokenPath, fault);
         else dp->server().Route("POST", dataProtector::SessionsPath, fault);
         dp->Start();
         return Mount(dp, {.tool = "Data Protector", .version = "10",
                           .settings = {{"hostname", "127.0.0.1"}, {"username", "admin"}, {"password", "pw"}},
                           .lastCollectDate = "2024-05-01T00:00:00Z"});
       }},
      {"Clumio",
       [](const Fixture& fault, Where) {
         auto cl = std::make_shared<clumio::Product>();
         cl->server().Route("GET", "/policies/definitions", fault, clumio::FirstQuery(""));
         cl->Start();
         return Mount(cl, {.tool = "Clumio", .version = "1", .settings = {{"api_url", cl->url()}, {"token", "tok"}},
                           .lastCollectDate = "2024-05-01T00:00:00Z"});
       }},
      {"AzureBackup",
       [](const Fixture& fault, Where where) {
         namespace az = testsupport::azureBackup;
         auto p = std::make_shared<az::Product>();
         if (where == Where::Login) p->server().Route("POST", az::TokenPath, fault);
         else p->server().Route("GET", std::string(az::Sub) + "/resourceGroups", fault);
         p->Start();
         return Mount(p, {.tool = "Azure Backup", .version = "1", .settings = az::Settings(),
                          .lastCollectDate = "2024-10-01T00:00:00Z"},
                      {"QUENMAR_AZURE_LOGIN_URL=" + p->url() + "/", "QUENMAR_AZURE_MANAGEMENT_URL=" + p->url()});
       }},
      {"OracleCloud",
       [](const Fixture& fault, Where) {
         auto p = std::make_shared<oci::Product>();
         oci::Mount(*p);
         p->server().Route("GET", std::string(oci::Identity) + "/compartments", fault);
         p->Start();
         return Mount(p, {.tool = "Oracle Cloud Infrastructure", .version = "1", .settings = p->Settings(),
                          .lastCollectDate = "2024-05-01T00:00:00Z"},
                      {"QUENMAR_OCI_ENDPOINT=" + p->url()});
       }},
      {"AwsBackup",
       [](const Fixture& fault, Where) {
         auto aws = std::make_shared<awsBackup::Aws>();
         aws->DropQuery({"completeAfter", "completeBefore"});
         awsBackup::MountFixtures(*aws, "");
         aws->Route("backup", "/backup/plans/", fault);
         aws->Start();
         return Mount(aws, {.tool = "Aws Backup", .version = "1",
                            .settings = {{"access_key", awsBackup::AccessKey}, {"secret_key", awsBackup::SecretKey},
                                         {"region", awsBackup::Region}},
                            .lastCollectDate = awsBackup::WindowStart},
                      {"TZ=UTC", "AWS_ENDPOINT_URL=" + aws->url()});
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
    for (auto f : JsonFaults()) {
      if (auto it = p.says.find(f.name); it != p.says.end()) f.says = it->second;
      if (p.tolerated.contains(f.name)) f.tolerated = true;
      out.push_back({p, f});
    }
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

// One pass over the faulty connection, then the fixture importer's. The faulty one fails naming `says` (or,
// tolerated, reads on with valid text only); the fixture one still uploads; nothing is sent for the faulty one
// and its last_updated stays.
void ExpectFaultyRunFailsAndPassGoesOn(Mounted mounted, const std::string& says, bool tolerated,
                                       std::vector<std::string> env = {}) {
  TempDir scratch;
  PassConnection connection = mounted.connection;
  connection.name = "conn-faulty";
  connection.connectionId = "connection-faulty";

  FixtureRecords records;
  records.policies.push_back({.PolicyName = "Daily", .AssetName = "host1"});
  scratch.write("records.json", FixtureJson(records));
  PassRunner pass(connection);
  pass.Add({.tool = FixtureToolName, .version = FixtureToolVersion,
            .settings = {{"fixture_file", scratch.file("records.json")}},
            .lastCollectDate = "2024-05-01T00:00:00Z", .name = "conn-fx", .connectionId = "connection-fx"});

  env.insert(env.end(), mounted.env.begin(), mounted.env.end());
  auto r = pass.Run(180, env);
  const std::string all = r.process.out + r.process.err;
  EXPECT_TRUE(r.Succeeded("conn-fx")) << all;
  EXPECT_TRUE(LastUpdated(pass.importDb(), "conn-fx").starts_with("2024-05-01")) << "the pass went on";
  // Outside text is cut before it reaches the terminal and the logs.
  EXPECT_LT(all.size(), 256u * 1024) << all.substr(0, 2000);
  for (const auto& report : r.logReports) EXPECT_LT(report.dump().size(), 256u * 1024);
  const std::string failedLine = "Name: conn-faulty, Tool: " + connection.tool + " was not processed correctly";
  if (tolerated) {
    for (const auto& u : r.uploads) {
      ASSERT_TRUE(u.file) << u.decryptError;
      for (const auto& s : u.file->jobSessions) EXPECT_TRUE(ValidUtf8(s.policy_name + s.assets + s.logs));
      for (const auto& p : u.file->policies) EXPECT_TRUE(ValidUtf8(p.policy_name + p.asset_name));
    }
    return;
  }
  EXPECT_NE(r.process.out.find(failedLine), std::string::npos) << all;
  EXPECT_NE(all.find(says), std::string::npos) << "wanted: " << says << "\n" << all.substr(0, 4000);
  for (const auto& u : r.uploads) EXPECT_EQ(u.connectionId, "connection-fx");
  EXPECT_EQ(r.uploads.size(), 1u);
  // Still the registration time: only a successful run moves it to its window start.
  EXPECT_FALSE(LastUpdated(pass.importDb(), "conn-faulty").starts_with("2024-")) << all;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.product.name << "/" << c.fault.name; }

class JsonProductFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonProductFaults, RunEndsWithAClearErrorAndThePassGoesOn) {
  TrustTestCA trust;
  const auto& [product, fault] = GetParam();
  ExpectFaultyRunFailsAndPassGoesOn(product.mount(fault.reply, Where::Data), fault.says, fault.tolerated);
}

INSTANTIATE_TEST_SUITE_P(Family, JsonProductFaults, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.product.name + "_" + info.param.fault.name; });

// The product sends the status line, the headers and part of the body, then stalls. The test build caps every
// exchange's time-outs, so each run ends within its bound with the time-out named; one importer per HTTP client
// kind: the REST routine (Acronis), an importer's own exchanges (NetBackup), the AWS, Azure and OCI clients.
struct HangCase {
  std::string product;
  Where where;
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.product; }

class ProductHangsMidReply : public ::testing::TestWithParam<HangCase> {};

TEST_P(ProductHangsMidReply, RunEndsWithATimeOutAndThePassGoesOn) {
  TrustTestCA trust;
  const std::string body = R"({"items":[)" + std::string(64 * 1024, ' ') + "]}";
  for (const auto& p : JsonProducts()) {
    if (p.name != GetParam().product) continue;
    Fixture stall{.body = body, .stallAfter = 16};
    if (p.name == "AwsBackup") stall = {.body = body, .headers = {{awsBackup::StallHeader, "16"}}};
    ExpectFaultyRunFailsAndPassGoesOn(p.mount(stall, GetParam().where), "timed out", false,
                                      {"QUENMAR_TEST_HTTP_TIMEOUT_MS=2500"});
    return;
  }
  FAIL() << "no product " << GetParam().product;
}

INSTANTIATE_TEST_SUITE_P(ClientKinds, ProductHangsMidReply,
                         ::testing::Values(HangCase{"Acronis", Where::Login}, HangCase{"NetBackup", Where::Data},
                                           HangCase{"AwsBackup", Where::Data}, HangCase{"AzureBackup", Where::Login},
                                           HangCase{"OracleCloud", Where::Data}),
                         [](const auto& info) { return info.param.product; });

// The SQL family: the catalogue database stood in by the fake SQL Server driver, saved to a file the agent's test
// build installs (SQL native, Backup Exec, Arcserve UDP), or the real PostgreSQL server holding the product's schema (Veeam).
enum class SqlFault { RefusesLogin, QueryFailsMidPass, WrongType, InvalidUtf8, NullWhereRequired, HugeText };

struct SqlFaultCase {
  std::string name;
  SqlFault fault;
  std::string says;        // a piece of the connection's error
  bool tolerated = false;  // read on: the run may succeed, with valid text only
};

struct SqlProduct {
  std::string name;
  PassConnection connection;
  // Fills the database with one run's rows and the fault (a fault's rows are added first: the first fixture
  // matching a query answers it).
  std::function<void(sql::FakeDatabase&, SqlFault)> fill;
  std::vector<SqlFaultCase> faults;
};

const utils::Error kLoginFailed("Login failed for user 'CORP\\reader'.");
const utils::Error kReset("TCP Provider: An existing connection was forcibly closed by the remote host.");
const std::string kHuge(4 << 20, 'x');

std::map<std::string, std::string> MssqlSettings(const std::string& instance, const std::string& name) {
  return {{"database_instance", instance}, {"database_host", "db01.local"}, {"database_port", "1433"},
          {"database_name", name},         {"database_authentication", "windows"},
          {"username", "CORP\\reader"},    {"password", "pw"}};
}

// Every fault for each SQL importer: what its error names for a wrong type and for a NULL differs.
std::vector<SqlFaultCase> SqlFaults(const std::string& wrongTypeSays, const std::string& nullSays) {
  return {{"RefusesLogin", SqlFault::RefusesLogin, "Login failed for user"},
          {"QueryFailsMidPass", SqlFault::QueryFailsMidPass, "forcibly closed"},
          {"WrongType", SqlFault::WrongType, wrongTypeSays},
          {"InvalidUtf8", SqlFault::InvalidUtf8, "", true},
          {"NullWhereRequired", SqlFault::NullWhereRequired, nullSays},
          {"HugeText", SqlFault::HugeText, "", true}};
}

std::vector<SqlProduct> SqlProducts() {
  namespace be = testsupport::backupExec;
  namespace udp = arcServeUDPV9::testdata;
  return {
      {"SqlNative",
       {.tool = "SQL Native Backup", .version = "1",
        .settings = {{"database_host", "sql01.local"}, {"database_port", "1433"}, {"database_authentication", "sql"},
                     {"username", "reader"}, {"password", "pw"}},
        .lastCollectDate = "2024-05-01T08:00:00-03:00"},
       [](sql::FakeDatabase& db, SqlFault f) {
         sql::NamedRow row{{"backup_set_id", "7001"},         {"server_name", "SQL01"},
                           {"machine_name", "SQL01"},         {"database_name", "sales"},
                           {"start_timestamp", "1714561200"}, {"finish_timestamp", "1714561500"},
                           {"expiration_timestamp", "0"},     {"type", "D"},
                           {"backup_size", "1048576"}};
         sql::FakeResult backups;
         switch (f) {
           case SqlFault::RefusesLogin: db.FailConnect(kLoginFailed); break;
           case SqlFault::QueryFailsMidPass:
             backups.cursorError = kReset;
             backups.rowsBeforeError = 1;
             break;
           case SqlFault::WrongType: row["start_timestamp"] = "soon"; break;
           case SqlFault::InvalidUtf8: row["database_name"] = "sa\xff\xfeles"; break;
           case SqlFault::NullWhereRequired: row["start_timestamp"] = std::nullopt; break;
           case SqlFault::HugeText: row["database_name"] = kHuge; break;
         }
         backups.named = {row, row};
         backups.named[1]["backup_set_id"] = "7002";
         // The restore query names msdb.dbo.backupset too: its fixture comes first.
         db.On("msdb.dbo.restorehistory", {.columns = {"restore_history_id", "restore_timestamp", "backup_size"}});
         db.On("msdb.dbo.backupset", backups);
         db.OnExact("SELECT @@SERVERNAME;", {.columns = {""}, .rows = {{"SQL01"}}});
         // The error-log searches end at the run's clock.
         for (const char* search : {"Backup failed", "Backup n\xc3\xa3o conclui"})
           db.OnExactPrefix(std::string("SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'") + search + "', null, '",
                            {.columns = {"LogDate", "ProcessInfo", "Text"}});
       },
       SqlFaults("soon", "start_timestamp")},
      {"BackupExec",
       {.tool = "Backup Exec", .version = "24", .settings = MssqlSettings("BKUPEXEC", "BEDB"),
        .lastCollectDate = be::kStart},
       [](sql::FakeDatabase& db, SqlFault f) {
         auto job = [](sqlDrivers::Cell start, sqlDrivers::Cell policy, sqlDrivers::Cell logs) {
           return be::JobRow(be::WireBytes(be::kJob1), start, "1714566600", "19", "1048576", policy, "C:", logs,
                             "2345678901", "Full");
         };
         sql::FakeResult jobs{.columns = be::kJobColumns, .types = be::IdTypes(be::kJobColumns.size())};
         switch (f) {
           case SqlFault::RefusesLogin: db.FailConnect(kLoginFailed); break;
           case SqlFault::QueryFailsMidPass:
             jobs.named = {job("1714564800", "Daily", "")};
             jobs.cursorError = kReset;
             jobs.rowsBeforeError = 1;
             break;
           case SqlFault::WrongType: jobs.named = {job("soon", "Daily", "")}; break;
           case SqlFault::InvalidUtf8: jobs.named = {job("1714564800", "Daily \xff\xfe\xc3", "")}; break;
           case SqlFault::NullWhereRequired: jobs.named = {job(std::nullopt, "Daily", "")}; break;
           case SqlFault::HugeText:
             jobs.named = {job("1714564800", "Daily", "message::" + kHuge + ", date::1714566000, errorCode::1")};
             break;
         }
         if (!jobs.named.empty()) db.On(be::kJobQuery, jobs);
         be::AddRun(db);
       },
       SqlFaults("soon", "startTime")},
      {"ArcserveUDP",
       {.tool = "Arcserve UDP", .version = "9", .settings = MssqlSettings("ARCSERVE_APP", "arcserveUDP"),
        .lastCollectDate = udp::kStart},
       [](sql::FakeDatabase& db, SqlFault f) {
         auto row = udp::Job("101", "vm-a", "1", "0", "0", "", "1");
         sql::FakeResult jobs;
         switch (f) {
           case SqlFault::RefusesLogin: db.FailConnect(kLoginFailed); break;
           case SqlFault::QueryFailsMidPass:
             jobs.named = {row, udp::Job("102", "vm-b", "1", "0", "0", "", "1")};
             jobs.cursorError = kReset;
             jobs.rowsBeforeError = 1;
             break;
           case SqlFault::WrongType: row["start_time"] = "yesterday"; jobs.named = {row}; break;
           case SqlFault::InvalidUtf8: row["policy_name"] = "Daily \xff\xfe\xc3"; jobs.named = {row}; break;
           case SqlFault::NullWhereRequired: row["start_time"] = std::nullopt; jobs.named = {row}; break;
           case SqlFault::HugeText: row["logs"] = "2024-03-01T09:31:00_4_" + kHuge; jobs.named = {row}; break;
         }
         if (!jobs.named.empty()) db.On("AS retention_flag", jobs);  // the job query, not the restore one
         udp::AddRun(db);
       },
       SqlFaults("yesterday", "start_time")},
  };
}

struct SqlCase {
  SqlProduct product;
  SqlFaultCase fault;
};

std::vector<SqlCase> SqlCases() {
  std::vector<SqlCase> out;
  for (const auto& p : SqlProducts())
    for (const auto& f : p.faults) out.push_back({p, f});
  return out;
}

void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.product.name << "/" << c.fault.name; }

class SqlProductFaults : public ::testing::TestWithParam<SqlCase> {};

TEST_P(SqlProductFaults, RunEndsWithAClearErrorAndThePassGoesOn) {
  TrustTestCA trust;
  TempDir scratch;
  const auto& [product, fault] = GetParam();
  sql::FakeDatabase db;
  db.ExpectRefusals();
  product.fill(db, fault.fault);
  ASSERT_TRUE(db.Save(scratch.file("catalogue.json")));
  ExpectFaultyRunFailsAndPassGoesOn({nullptr, product.connection}, fault.says, fault.tolerated,
                                    {"QUENMAR_TEST_SQL_DATABASE=" + scratch.file("catalogue.json")});
}

INSTANTIATE_TEST_SUITE_P(Family, SqlProductFaults, ::testing::ValuesIn(SqlCases()),
                         [](const auto& info) { return info.param.product.name + "_" + info.param.fault.name; });

// Veeam on the real PostgreSQL server: the product's schema filled with its installation, then spoilt.
struct VeeamFault {
  std::string name;
  std::vector<std::string> statements;  // run after the installation is filled
  std::string says;
  bool tolerated = false;
  bool wrongPassword = false;
};

void PrintTo(const VeeamFault& f, std::ostream* os) { *os << f.name; }

class VeeamFaults : public ::testing::TestWithParam<VeeamFault> {};

TEST_P(VeeamFaults, RunEndsWithAClearErrorAndThePassGoesOn) {
  auto config = sql::TestPostgresConfig();
  if (!config) GTEST_SKIP() << sql::kNoPostgresServer;
  TrustTestCA trust;
  sql::PostgresSchemaLock lock("veeam");
  auto db = veeam::ConnectTestDatabase();
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(veeam::CreateSchema(**db));
  ASSERT_TRUE(veeam::FillInstallation(**db));
  auto st = veeam::Exec(**db, GetParam().statements);
  ASSERT_TRUE(st) << st.error().text();
  PassConnection c{.tool = "Veeam Backup", .version = "12",
                   .settings = veeam::PostgresSettings(
                       *config, GetParam().wrongPassword ? config->Password + "-wrong" : config->Password),
                   .lastCollectDate = "2024-05-01T10:00:00+02:00"};
  ExpectFaultyRunFailsAndPassGoesOn({nullptr, c}, GetParam().says, GetParam().tolerated, {"TZ=Europe/Paris"});
}

INSTANTIATE_TEST_SUITE_P(
    RealPostgres, VeeamFaults,
    ::testing::Values(
        VeeamFault{"RefusesLogin", {}, "password authentication failed", false, true},
        // The restores are read after the job sessions.
        VeeamFault{"QueryFailsMidPass", {R"(DROP TABLE public."backup.model.restoretasksessions" CASCADE)"},
                   "backup.model.restoretasksessions"},
        VeeamFault{"ColumnMissing", {R"(ALTER TABLE public."backup.model.jobsessions" DROP COLUMN end_time)"},
                   "end_time"},
        VeeamFault{"NullWhereRequired", {R"(UPDATE public."backup.model.jobsessions" SET creation_time = NULL)"},
                   "creation_time"},
        VeeamFault{"HugeText", {"UPDATE public.sessionlog SET title = repeat('x', 4194304)"}, "", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
