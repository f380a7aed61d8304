// Whole passes of the real agent (test build) per importer stand-in, with known secrets in the settings the
// stand-in accepts. None of them, nor the signing secret, may show in any file of the pass folder, on standard
// output or error, in a log report the central server received, or in the decrypted export values: not as
// they are, not base64-encoded, not percent-encoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "http/client.h"
#include "support/http/product_server.h"
#include "support/imports/awsBackup/fixtures.h"
#include "support/imports/commvault/fixtures.h"
#include "support/imports/druva/product.h"
#include "support/imports/fixture_importer.h"
#include "support/imports/kit.h"
#include "support/imports/netBackup/product.h"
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
};

struct ScanCase {
  std::string name;
  std::function<Setup(const TempDir&)> setup;
};

// Every form a secret could leak in.
std::vector<std::pair<std::string, std::string>> Forms(const std::string& secret) {
  return {{"as is", secret},
          {"base64", utils::crypto::Base64Encode(secret)},
          {"percent-encoded", http::QueryEscape(secret)}};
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
       }},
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
         return s;
       }},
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
         return s;
       }},
      {"Druva",
       [](const TempDir&) {
         auto druva = std::make_shared<testsupport::druva::Product>();
         druva->MountEmpty();
         druva->Token("Dr-Token-91ab/x+7");
         druva->Start();
         Setup s;
         auto settings = druva->Settings();
         settings["secret_key"] = "Dr-Secret%Key=42";
         s.connection = {.tool = "Druva", .version = "1", .settings = settings,
                         .lastCollectDate = "2024-05-01T00:00:00Z"};
         s.secrets = {"Dr-Secret%Key=42", "Dr-Token-91ab/x+7"};
         s.standIn = druva;
         return s;
       }},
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
         return s;
       }},
  };
  return cases;
}

class SecretScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SecretScan, NoSecretLeavesTheAgent) {
  TrustTestCA trust;
  TempDir scratch;
  auto setup = GetParam().setup(scratch);
  PassRunner pass(setup.connection);
  auto r = pass.Run(120, setup.env);
  ASSERT_EQ(r.process.exitCode, 0) << r.process.out << r.process.err;
  ASSERT_TRUE(r.Succeeded()) << r.process.out;
  if (setup.expectUpload) {
    ASSERT_EQ(r.uploads.size(), 1u);
  }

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
  ASSERT_GT(places.size(), 3u);

  auto secrets = setup.secrets;
  secrets.push_back(variables::build::signingSecret);
  for (const auto& secret : secrets)
    for (const auto& [form, text] : Forms(secret))
      for (const auto& [where, content] : places) {
        EXPECT_EQ(content.find(text), std::string::npos) << "secret " << secret << " (" << form << ") in " << where;
      }
}

INSTANTIATE_TEST_SUITE_P(Importers, SecretScan, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
