// Whole passes of the real agent (test build) per importer stand-in, with known secrets in the settings the
// stand-in accepts. None of them, nor the signing secret, may show in any file of the pass folder, on standard
// output or error, in a log report the central server received, or in the decrypted export values: not as
// they are, not base64-encoded, not percent-encoded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "http/client.h"
#include "support/http/product_server.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/fixture_test.h"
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
#include "support/imports/veeam/fixtures.h"
#include "support/imports/veeam/pg_database.h"
#include "support/sql/pg_server.h"
#include "utils/crypto.h"
#include "variables/build_values.h"

namespace {

using namespace testsupport;
namespace nb = testsupport::netBackup;

// What one importer's pass needs: its running stand-in, the connection, the environment and the secrets given.
struct Setup {
  std::shared_ptr<void> standIn;
  PassConnection connection;
  std::vector<std::string> env;
  std::vector<std::string> secrets;
  bool expectUpload = true;
  std::string skip{};  // why the row cannot run here (no test PostgreSQL server)
  std::shared_ptr<void> hold{};  // anything else the row keeps for the pass (a lock)
  // Faults the row can put in, by name: the product refuses the login, garbles its token reply, a key is not
  // opened.
  std::map<std::string, std::function<void(Setup&)>> faults{};
};

constexpr const char* RefusedLogin = "RefusedLogin";
constexpr const char* TokenOfAnotherShape = "TokenOfAnotherShape";
constexpr const char* WrongKeyPassphrase = "WrongKeyPassphrase";

// Every request answered as a product answers a wrong login.
std::function<void(Setup&)> RefuseEveryRequest(ProductServer& product) {
  return [&product](Setup&) {
    product.Guard([](const RecordedRequest&) -> std::optional<Fixture> {
      return Fixture{.status = 401, .body = R"({"error":"unauthorized","message":"invalid credentials"})"};
    });
  };
}

// The token route answers this reply instead: the token is there, in a place the reader does not take, so an
// error quoting the reply would show it.
std::function<void(Setup&)> TokenReply(ProductServer& product, const std::string& path, const std::string& body,
                                       int status = 200) {
  return [&product, path, body, status](Setup&) { product.Route("POST", path, {.status = status, .body = body}); };
}

ProductServer* ServerOf(ProductServer& p) { return &p; }
template <typename P>
ProductServer* ServerOf(P& p) {
  return &p.server();
}

// A row on a started stand-in.
template <typename P>
Setup On(std::shared_ptr<P> standIn, PassConnection connection, std::vector<std::string> secrets,
         std::vector<std::string> env = {}) {
  Setup s;
  s.faults[RefusedLogin] = RefuseEveryRequest(*ServerOf(*standIn));
  s.standIn = std::move(standIn);
  s.connection = std::move(connection);
  s.secrets = std::move(secrets);
  s.env = std::move(env);
  return s;
}

// An SQL Server importer's pass: the agent's test build answers its queries with the importer's fixture rows
// (through the fake driver, at the clock those rows were written for); the login is SQL Server's own.
Setup OnSqlServer(const std::string& fixture, const std::string& tool, const std::string& version,
                  std::map<std::string, std::string> settings, const std::string& lastCollectDate) {
  const std::string password = "Sq'l;P@ss/w\"rd+%}=";
  settings["database_authentication"] = "sql";
  settings["username"] = "reader";
  settings["password"] = password;
  Setup s;
  s.connection = {.tool = tool, .version = version, .settings = std::move(settings), .lastCollectDate = lastCollectDate};
  s.env = {"QUENMAR_TEST_SQL_FIXTURE=" + fixture};
  s.secrets = {password};
  return s;
}

// What a Basic header carries for a login, so its base64 form is searched for whole.
std::string Login(const std::string& user, const std::string& password) { return user + ":" + password; }

struct ScanCase {
  std::string name;
  std::function<Setup(const TempDir&)> setup;
  std::vector<std::string> faults = {RefusedLogin};  // the faults its Setup can put in
};

// Every form a secret could leak in.
std::vector<std::pair<std::string, std::string>> Forms(const std::string& secret) {
  const std::string json = nlohmann::json(secret).dump();
  return {{"as is", secret},
          {"base64", utils::crypto::Base64Encode(secret)},
          {"percent-encoded", http::QueryEscape(secret)},
          {"JSON-escaped", json.substr(1, json.size() - 2)}};
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ExportText(const database::ExportFile& f) {
  std::string out;
  for (const auto& s : f.jobSessions)
    for (const auto* v : {&s.policy_name, &s.status, &s.start_time, &s.end_time, &s.size, &s.session_id, &s.level,
                          &s.expiration_at, &s.type, &s.assets, &s.logs})
      out += *v + "\n";
  for (const auto& p : f.policies) out += p.policy_name + "\n" + p.asset_name + "\n";
  for (const auto& r : f.restoreEvidences)
    for (const auto* v : {&r.session_id, &r.start_time, &r.end_time, &r.status, &r.size}) out += *v + "\n";
  return out;
}

const std::vector<ScanCase>& Cases() {
  static const std::vector<ScanCase> cases = {
      {"FixtureTool",
       [](const TempDir& dir) {
         FixtureRecords records;
         records.jobSessions.push_back({.PolicyName = "Daily", .Status = "failed", .StartTime = 1714550400,
                                        .EndTime = 1714554000, .Size = "10", .SessionId = "s1", .Level = "full",
                                        .Type = "backup", .Assets = "[]", .Logs = "[]"});
         dir.write("records.json", FixtureJson(records));
         Setup s;
         s.connection = {.tool = FixtureToolName, .version = FixtureToolVersion,
                         .settings = {{"fixture_file", dir.file("records.json")},
                                      {"password", "Fx-Pass/w0rd+1"},
                                      {"api_token", "Fx-Token=7731abcd"},
                                      {"client_secret", "Fx-Client%Secret"},
                                      {"private_key", "-----BEGIN PRIVATE KEY-----\nMIIFxKey\n-----END PRIVATE KEY-----"},
                                      {"passphrase", "Fx pass phrase"}},
                         .lastCollectDate = "2024-05-01T00:00:00Z"};
         s.secrets = {"Fx-Pass/w0rd+1", "Fx-Token=7731abcd", "Fx-Client%Secret", "MIIFxKey", "Fx pass phrase"};
         return s;
       },
       {}},
      {"NetBackup",
       [](const TempDir&) {
         auto product = std::make_shared<ProductServer>();
         nb::MountBasics(*product, "Nb-Token-5e1f9a77c0");
         product->Route("GET", "/admin/jobs", {.body = nb::JobsPage({{1, 0, 10}})}, nb::BackupJobsQuery());
         product->Route("GET", "/admin/jobs", {.body = nb::JobsPage({})}, nb::RestoreJobsQuery());
         product->Route("GET", "/admin/jobs/1", {.body = nb::Detail({.jobId = 1})});
         product->Start();
         Setup s;
         s.connection = {.tool = "NetBackup", .version = "104",
                         .settings = {{"api_url", product->url()}, {"username", "admin"},
                                      {"password", "Nb-P@ss\"w\\rd+9"}},
                         .lastCollectDate = nb::WindowStart};
         s.secrets = {"Nb-P@ss\"w\\rd+9", "Nb-Token-5e1f9a77c0"};
         s.standIn = product;
         s.faults[RefusedLogin] = RefuseEveryRequest(*ServerOf(*product));
         s.faults[TokenOfAnotherShape] = TokenReply(
             *product, "/login", R"({"token":["Nb-Token-5e1f9a77c0"],"tokenType":"BEARER","validity":86400})", 201);
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"Commvault",
       [](const TempDir&) {
         auto cv = std::make_shared<commvault::Product>();
         commvault::MountFixtures(*cv);
         cv->Start();
         Setup s;
         s.connection = {.tool = "Commvault", .version = "1132",
                         .settings = {{"api_url", cv->url() + "/"}, {"username", "backupadmin"},
                                      {"password", "Cv-S3cr3t/pass="}},
                         .lastCollectDate = commvault::WindowStart};
         s.secrets = {"Cv-S3cr3t/pass=", "3a1f9c0e7b2d4c68a5e1"};
         s.standIn = cv;
         s.faults[RefusedLogin] = RefuseEveryRequest(*ServerOf(*cv));
         s.faults[TokenOfAnotherShape] = TokenReply(cv->server(), "/commandcenter/api/login",
                                                    R"({"userName":"backupadmin","token":["QSDK 3a1f9c0e7b2d4c68a5e1"]})");
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"Druva",
       [](const TempDir&) {
         auto druva = std::make_shared<testsupport::druva::Product>();
         druva->MountEmpty();
         druva->Token("Dr-Token-91ab/x+7");
         druva->Report("fileserver", "jobs/restores",
                       {R"([{"jobID":301,"executionDetails":{"scheduleTime":"2024-05-01T02:00:00Z",
                            "endTime":"2024-05-01T04:00:00Z","status":"Successful","restoredDataInBytes":10}}])"},
                       testsupport::druva::Q({{"fromTime", "2024-05-01T00:00:00Z"}}), true);
         druva->Start();
         Setup s;
         auto settings = druva->Settings();
         settings["secret_key"] = "Dr-Secret%Key=42";
         s.connection = {.tool = "Druva", .version = "1", .settings = settings,
                         .lastCollectDate = "2024-05-01T00:00:00Z"};
         s.secrets = {"Dr-Secret%Key=42", "Dr-Token-91ab/x+7"};
         s.standIn = druva;
         s.faults[RefusedLogin] = RefuseEveryRequest(*ServerOf(*druva));
         s.faults[TokenOfAnotherShape] = TokenReply(
             druva->server(), "/token", R"({"access_token":["Dr-Token-91ab/x+7"],"token_type":"bearer","expires_in":3600})");
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"AwsBackup",
       [](const TempDir&) {
         auto aws = std::make_shared<awsBackup::Aws>();
         aws->DropQuery({"completeAfter", "completeBefore"});
         awsBackup::MountFixtures(*aws, "");
         aws->Start();
         Setup s;
         s.connection = {.tool = "Aws Backup", .version = "1",
                         .settings = {{"access_key", awsBackup::AccessKey},
                                      {"secret_key", awsBackup::SecretKey},
                                      {"region", awsBackup::Region}},
                         .lastCollectDate = awsBackup::WindowStart};
         s.env = {"TZ=UTC", "AWS_ENDPOINT_URL=" + aws->url()};
         s.secrets = {awsBackup::SecretKey};
         s.standIn = aws;
         s.faults[RefusedLogin] = RefuseEveryRequest(*ServerOf(*aws));
         return s;
       }},
      {"Acronis",
       [](const TempDir&) {
         auto p = std::make_shared<acronis::Product>();
         p->server().Route("POST", "/api/2/idp/token",
                           {.body = R"({"access_token":"Ac-Token.7f3e/91+x","token_type":"bearer","expires_on":4102444800})"});
         p->server().Route("GET", "/api/task_manager/v2/tasks",
                           {.body = acronis::Page({R"({"id":11,"enqueuedAt":"2024-05-01T01:00:00Z",
                                "completedAt":"2024-05-01T01:10:00Z","result":{"code":"ok"},
                                "policy":{"name":"Daily","type":"backup"},"resource":{"name":"vm-01"}})"})});
         p->Start();
         auto s = On(p,
                   {.tool = "Acronis Cyber Protect Cloud", .version = "1",
                    .settings = {{"api_url", p->url()}, {"client_id", "ac-client"}, {"secret_key", "Ac-S3cret/K+y=%\"1"}},
                    .lastCollectDate = "2024-05-01T00:00:00Z"},
                   {"Ac-S3cret/K+y=%\"1", Login("ac-client", "Ac-S3cret/K+y=%\"1"), "Ac-Token.7f3e/91+x"});
         s.faults[TokenOfAnotherShape] = TokenReply(
             p->server(), "/api/2/idp/token",
             R"({"access_token":["Ac-Token.7f3e/91+x"],"token_type":"bearer","expires_on":4102444800})");
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"Avamar",
       [](const TempDir&) {
         auto av = std::make_shared<avamar::Product>();
         av->server().Route("POST", std::string(avamar::Root) + "/oauth/token",
                            {.body = R"({"access_token":"Av-Token-0c9d+e/4","token_type":"bearer","expires_in":3600})"});
         av->Groups(0, R"({"content":[{"id":"g1","name":"Gold","domain":"/clients","datasetId":"d1","type":"REGULAR"}],"last":true})");
         av->Get("/v1/datasets/d1", {.body = R"({"name":"ds","targets":[{"value":"ALL","pluginNumber":1001}]})"});
         av->Members("g1", 0, R"({"content":[{"name":"host-1"}],"last":true})");
         av->Report("All Backups", 0, {avamar::BackupRow({})});
         av->Start();
         auto s = On(av,
                   {.tool = "Avamar", .version = "19",
                    .settings = {{"api_url", av->url()}, {"username", "MCUser"}, {"password", "Av-P&ss w0rd\\=9"},
                                 {"client_id", "av-client"}, {"client_secret", "Av-Cl1ent/Secret+%"}},
                    .lastCollectDate = "2024-05-01T00:00:00Z"},
                   {"Av-P&ss w0rd\\=9", "Av-Cl1ent/Secret+%", Login("MCUser", "Av-P&ss w0rd\\=9"),
                    Login("av-client", "Av-Cl1ent/Secret+%"), "Av-Token-0c9d+e/4"});
         s.faults[TokenOfAnotherShape] = TokenReply(
             av->server(), std::string(avamar::Root) + "/oauth/token",
             R"({"access_token":["Av-Token-0c9d+e/4"],"token_type":"bearer","expires_in":3600})");
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"IBMStorageProtect",
       [](const TempDir&) {
         auto oc = std::make_shared<ibm::Product>();
         oc->Answer("FROM CLIENT_SCHEDULES CS",
                    ibm::Reply({R"({"DOMAIN_NAME":"STANDARD","SCHEDULE_NAME":"DAILY","NODE_NAME":"NODE1"})"}));
         oc->Answer("FROM SUMMARY_EXTENDED AS SE",
                    ibm::Reply({R"({"SCHEDULE_NAME":"DAILY","NODE_NAME":"NODE1","STATUS":"0","START_TIME":)" +
                                ibm::Time(1714550400) + R"(,"END_TIME":)" + ibm::Time(1714551000) +
                                R"(,"SIZE":10,"SESSION_ID":3,"ACTION":"SELECTIVE","TYPE":"ARCHIVE","DAR":30})"}));
         oc->Start();
         return On(oc,
                   {.tool = "IBM Storage Protect", .version = "8122",
                    .settings = {{"api_url", oc->url()}, {"username", "admin"}, {"password", "Ibm\"Pa$$/w+rd%20"}},
                    .lastCollectDate = "2024-05-01T00:00:00Z"},
                   {"Ibm\"Pa$$/w+rd%20", Login("admin", "Ibm\"Pa$$/w+rd%20")});
       }},
      {"DellNetWorker",
       [](const TempDir&) {
         auto nw = std::make_shared<dellnetworker::Product>();
         nw->AnyWindowRestores({{.id = 40, .type = "recover job", .exitCode = 1}});
         nw->RecoveringSessions(40, {{.mode = "Recovering", .size = {{3, "KB"}}}});
         nw->Start();
         auto settings = nw->Settings();
         settings["password"] = "Nw-P@ss:w/rd \"x\"+";
         return On(nw,
                   {.tool = "Dell NetWorker", .version = "3", .settings = settings,
                    .lastCollectDate = "2024-05-01T10:00:00-03:00"},
                   {"Nw-P@ss:w/rd \"x\"+", Login(dellnetworker::User, "Nw-P@ss:w/rd \"x\"+")});
       }},
      {"DataProtector",
       [](const TempDir&) {
         namespace dp = dataProtector;
         auto p = std::make_shared<dp::Product>();
         p->server().Route("POST", dp::TokenPath,
                           {.body = R"({"access_token":"Dp-Access.4b1c+/x","expires_in":3600,)"
                                    R"("refresh_token":"Dp-Refresh.77aa=/y","refresh_expires_in":7200})"});
         p->Sessions(dp::Backups, {dp::SessionJson({.name = "2024/05/01-5", .id = "5", .backupTypeName = "Incr"})});
         p->Start();
         auto s = On(p,
                   {.tool = "Data Protector", .version = "10",
                    .settings = {{"hostname", "127.0.0.1"}, {"username", "admin"}, {"password", "Dp-Pa%ss&w\\ord=\"1"}},
                    .lastCollectDate = "2024-05-01T00:00:00Z"},
                   {"Dp-Pa%ss&w\\ord=\"1", Login("admin", "Dp-Pa%ss&w\\ord=\"1"), "Dp-Access.4b1c+/x",
                    "Dp-Refresh.77aa=/y"});
         s.faults[TokenOfAnotherShape] = TokenReply(
             p->server(), dp::TokenPath,
             R"({"access_token":"Dp-Access.4b1c+/x","expires_in":"an hour","refresh_token":"Dp-Refresh.77aa=/y",)"
             R"("refresh_expires_in":7200})");
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"Clumio",
       [](const TempDir&) {
         auto p = std::make_shared<clumio::Product>();
         p->server().Route("GET", "/tasks",
                           {.body = clumio::Page({R"({"id":"b-1","type":"aws_ebs_volume_incremental_backup",
                                "status":"completed","created_timestamp":"2024-05-01T01:00:00Z",
                                "start_timestamp":"2024-05-01T01:00:00Z","end_timestamp":"2024-05-01T02:00:00Z",
                                "primary_entity":{"id":"a-1"}})"})});
         p->Start();
         return On(p,
                   {.tool = "Clumio", .version = "1",
                    .settings = {{"api_url", p->url()}, {"token", "eyJhbGciOi.Cl-T0ken/+=%\"q"}},
                    .lastCollectDate = "2024-05-01T00:00:00Z"},
                   {"eyJhbGciOi.Cl-T0ken/+=%\"q"});
       }},
      {"AzureBackup",
       [](const TempDir&) {
         namespace az = azureBackup;
         auto p = std::make_shared<az::Product>();
         p->server().Route("POST", az::TokenPath, {.body = az::Token("eyJ0eXAiOiJKV1Qi.Az-Access/+=tok")});
         p->Groups({"rg-1"});
         p->Vaults("rg-1", {"v-1"});
         p->Items("rg-1", "v-1", {az::ProtectedItem("vm-01", "DailyVM")});
         p->Policies("rg-1", "v-1", {az::DailyPolicy("DailyVM", 30)});
         p->server().Route("GET", az::VaultPath("rg-1", "v-1") + "/backupJobs",
                           {.body = az::List({az::Job("j-1", "vm-01", "Completed", "2024-10-01T13:00:00Z",
                                                      "2024-10-01T13:10:00Z")})});
         p->Detail("rg-1", "v-1", "j-1",
                   az::Detail("j-1", "vm-01", "Completed", "2024-10-01T13:00:00Z", "2024-10-01T13:10:00Z",
                              R"({"Backup Type":"Full","Backup Size":"10 MB"})"));
         p->Start();
         auto settings = az::Settings();
         settings["client_secret"] = "Az~Cl1ent.S3cret/+=%\"&";
         auto s = On(p,
                   {.tool = "Azure Backup", .version = "1", .settings = settings,
                    .lastCollectDate = "2024-10-01T00:00:00Z"},
                   {"Az~Cl1ent.S3cret/+=%\"&", "eyJ0eXAiOiJKV1Qi.Az-Access/+=tok"},
                   {"QUENMAR_AZURE_LOGIN_URL=" + p->url() + "/", "QUENMAR_AZURE_MANAGEMENT_URL=" + p->url()});
         s.faults[TokenOfAnotherShape] = TokenReply(
             p->server(), az::TokenPath,
             R"({"token_type":"Bearer","expires_in":"3600","access_token":["eyJ0eXAiOiJKV1Qi.Az-Access/+=tok"]})");
         return s;
       },
       {RefusedLogin, TokenOfAnotherShape}},
      {"OracleCloud",
       [](const TempDir&) {
         // The test key again, encrypted under a passphrase that every escaping changes.
         const std::string passphrase = "Oci \"pass\"/phr+se=%\\42";
         auto p = std::make_shared<oci::Product>("pkcs8_encrypted_escapes.pem", passphrase);
         oci::Mount(*p);
         p->Start();
         auto settings = p->Settings();
         // A line from inside each form of the key: the one given and the one decrypted in memory.
         auto line = [](const std::string& pem) { return pem.substr(pem.find('\n', 40) + 1, 64); };
         auto s = On(p,
                   {.tool = "Oracle Cloud Infrastructure", .version = "1", .settings = settings,
                    .lastCollectDate = "2024-05-01T00:00:00Z"},
                   {passphrase, line(settings["private_key"]), line(oci::ReadKey("pkcs8.pem"))},
                   {"QUENMAR_OCI_ENDPOINT=" + p->url()});
         s.faults[WrongKeyPassphrase] = [](Setup& s) {
           s.connection.settings["private_key_passphrase"] = "Wr0ng \"oci\"/pass+%";
           s.secrets.push_back(s.connection.settings["private_key_passphrase"]);
         };
         return s;
       },
       {RefusedLogin, WrongKeyPassphrase}},
      {"VeeamPostgres",
       [](const TempDir&) {
         Setup s;
         auto config = sql::TestPostgresConfig();
         if (!config) {
           s.skip = sql::kNoPostgresServer;
           return s;
         }
         s.hold = std::make_shared<sql::PostgresSchemaLock>("veeam");
         auto db = veeam::ConnectTestDatabase();
         EXPECT_TRUE(db) << db.error().text();
         EXPECT_TRUE(db && veeam::CreateSchema(**db) && veeam::FillInstallation(**db));
         s.connection = {.tool = "Veeam Backup", .version = "12",
                         .settings = veeam::PostgresSettings(*config, config->Password),
                         .lastCollectDate = "2024-05-01T10:00:00+02:00"};
         s.env = {"TZ=Europe/Paris"};
         // The test server's role password holds quotes, backslashes and blanks.
         s.secrets = {config->Password};
         s.faults[RefusedLogin] = [](Setup& s) {
           s.connection.settings["password"] = "Wr0ng 'pass\\\"word\"/+%";
           s.secrets.push_back(s.connection.settings["password"]);
         };
         return s;
       }},
      {"BackupExec",
       [](const TempDir&) {
         return OnSqlServer("backupExec", "Backup Exec", "24",
                            {{"database_instance", "BKUPEXEC"}, {"database_host", "be01.local"},
                             {"database_port", "1433"}, {"database_name", "BEDB"}},
                            backupExec::kStart);
       },
       {}},
      {"ArcserveUDP",
       [](const TempDir&) {
         return OnSqlServer("arcServeUDP", "Arcserve UDP", "9",
                            {{"database_host", "udp.local"}, {"database_port", "1433"},
                             {"database_instance", "ARCSERVE_APP"}, {"database_name", "arcserveUDP"}},
                            arcServeUDPV9::testdata::kStart);
       },
       {}},
      {"SqlNativeBackup",
       [](const TempDir&) {
         return OnSqlServer("sqlNativeBackup", "SQL Native Backup", "1",
                            {{"database_host", "sql01.local"}, {"database_port", "1433"}},
                            sqlNativeBackupV1::testdata::kStart);
       },
       {}},
      {"VeeamSqlServer",
       [](const TempDir&) {
         return OnSqlServer("veeam", "Veeam Backup", "12",
                            {{"database_type", "mssql"}, {"database_host", "vbr.local"}, {"database_port", "1433"},
                             {"database_name", "VeeamBackup"}},
                            veeam::kStart);
       },
       {}},
  };
  return cases;
}

size_t Records(const database::ExportFile& f) {
  return f.jobSessions.size() + f.policies.size() + f.restoreEvidences.size();
}

// Searches every place of a finished pass for every secret of the row and the signing secret.
void ExpectNoSecret(const Setup& setup, const PassRunner& pass, const PassResult& r) {
  // Where a secret could show, by name.
  std::vector<std::pair<std::string, std::string>> places = {{"stdout", r.process.out}, {"stderr", r.process.err}};
  for (const auto& e : std::filesystem::recursive_directory_iterator(pass.dir().path()))
    if (e.is_regular_file()) places.push_back({e.path().string(), ReadAll(e.path())});
  for (size_t i = 0; i < r.logReports.size(); ++i)
    places.push_back({"log report " + std::to_string(i), r.logReports[i].dump()});
  for (size_t i = 0; i < r.uploads.size(); ++i) {
    ASSERT_TRUE(r.uploads[i].file) << r.uploads[i].decryptError;
    places.push_back({"decrypted export " + std::to_string(i), ExportText(*r.uploads[i].file)});
    places.push_back({"upload form " + std::to_string(i),
                      r.uploads[i].startedAt + r.uploads[i].endedAt + r.uploads[i].fileName});
  }
  ASSERT_GE(places.size(), 3u);
  ASSERT_FALSE(r.logReports.empty()) << "the pass reported nothing to search";

  auto secrets = setup.secrets;
  secrets.push_back(variables::build::signingSecret);
  for (const auto& secret : secrets)
    for (const auto& [form, text] : Forms(secret))
      for (const auto& [where, content] : places) {
        EXPECT_EQ(content.find(text), std::string::npos) << "secret " << secret << " (" << form << ") in " << where;
      }
}

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class SecretScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SecretScan, NoSecretLeavesTheAgent) {
  TrustTestCA trust;
  TempDir scratch;
  auto setup = GetParam().setup(scratch);
  if (!setup.skip.empty()) GTEST_SKIP() << setup.skip;
  ASSERT_FALSE(::testing::Test::HasFailure());
  PassRunner pass(setup.connection);
  // In debug mode: the connection's work folder is then kept as a copy, searched too.
  auto r = pass.Run(120, setup.env, {}, {"--debug"});
  ASSERT_EQ(r.process.exitCode, 0) << r.process.out << r.process.err;
  ASSERT_TRUE(r.Succeeded()) << r.process.out;
  if (setup.expectUpload) {
    ASSERT_EQ(r.uploads.size(), 1u);
    ASSERT_TRUE(r.uploads[0].file) << r.uploads[0].decryptError;
    EXPECT_GT(Records(*r.uploads[0].file), 0u) << "an empty pass proves little";
  }
  bool debugCopy = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(pass.dir().path()))
    debugCopy |= e.is_regular_file() && e.path().parent_path().filename() == "debug";
  EXPECT_TRUE(debugCopy) << "no debug copy of the work folder to search";
  ExpectNoSecret(setup, pass, r);
}

// The same pass with the login refused (every request answered 401, or a wrong database password): error texts
// are where a request's credentials most easily slip out.
struct FailedCase {
  ScanCase row;
  std::string fault;
};
void PrintTo(const FailedCase& c, std::ostream* os) { *os << c.row.name << "/" << c.fault; }

class FailedSecretScan : public ::testing::TestWithParam<FailedCase> {};

TEST_P(FailedSecretScan, NoSecretLeavesAFailedPass) {
  TrustTestCA trust;
  TempDir scratch;
  auto setup = GetParam().row.setup(scratch);
  if (!setup.skip.empty()) GTEST_SKIP() << setup.skip;
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto fault = setup.faults.find(GetParam().fault);
  ASSERT_NE(fault, setup.faults.end()) << GetParam().fault;
  fault->second(setup);
  PassRunner pass(setup.connection);
  auto r = pass.Run(120, setup.env);
  const std::string failed =
      "Name: " + setup.connection.name + ", Tool: " + setup.connection.tool + " was not processed correctly";
  ASSERT_NE(r.process.out.find(failed), std::string::npos) << r.process.out << r.process.err;
  EXPECT_TRUE(r.uploads.empty());
  ExpectNoSecret(setup, pass, r);
}

std::vector<FailedCase> Failed() {
  std::vector<FailedCase> out;
  for (const auto& c : Cases())
    for (const auto& f : c.faults) out.push_back({c, f});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Importers, SecretScan, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Importers, FailedSecretScan, ::testing::ValuesIn(Failed()),
                         [](const auto& info) { return info.param.row.name + "_" + info.param.fault; });

}  // namespace
