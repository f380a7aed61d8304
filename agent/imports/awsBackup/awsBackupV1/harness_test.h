#pragma once
// Shared set-up of the AWS Backup tests: the importer fixture (log folder, log stack, test CA), the AWS stand-in
// reached through AWS_ENDPOINT_URL, a clock whose sleeps are recorded instead of waited, and the run's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imports/awsBackup/awsBackupV1/execute.h"
#include "support/imports/awsBackup/fixtures.h"
#include "support/imports/kit.h"
#include "support/support.h"

namespace awsBackupV1::testkit {

// Sets (or clears) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class AwsTest : public testsupport::ImporterTest {
 protected:
  void TearDown() override {
    // Every request the stand-in saw was signed as botocore signs it, unless the test meant otherwise.
    if (expectValidSignatures) {
      for (const auto& s : aws.SeenRequests()) EXPECT_TRUE(s.signatureOk) << s.operationPath << " " << s.service;
    }
    testsupport::ImporterTest::TearDown();
  }

  // Starts the stand-in and points every service at it.
  void Start() {
    aws.Start();
    endpoint.emplace("AWS_ENDPOINT_URL", aws.url());
  }

public:
  static Config Settings() {
    return {testsupport::awsBackup::AccessKey, testsupport::awsBackup::SecretKey, testsupport::awsBackup::Region};
  }
  static http::types::RetrieveConnectionParamsResponse Params(const Config& c = Settings()) {
    http::types::RetrieveConnectionParamsResponse p;
    p.Result.Settings = {{"access_key", c.AccessKey}, {"secret_key", c.SecretKey}, {"region", c.Region}};
    return p;
  }

 protected:
  testsupport::FakeClock clock;
  testsupport::awsBackup::Aws aws;
  std::optional<ScopedEnv> endpoint;
  ScopedEnv noServiceEndpoint{"AWS_ENDPOINT_URL_BACKUP", std::nullopt};
  bool expectValidSignatures = true;
};

// A client whose session is open, as Execute has it after CreateSession.
inline AwsBackupClient OpenClient(const Config& c = AwsTest::Settings()) {
  AwsBackupClient client(c);
  EXPECT_TRUE(client.CreateSession());
  return client;
}

}  // namespace awsBackupV1::testkit
