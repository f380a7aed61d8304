#pragma once
// The run's AWS Backup client: the session of the run, the policies with their resource names, the finished
// backup jobs and restore jobs of the window. All I/O of the importer goes through it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/awsBackup/awsBackupV1/api/aws.h"
#include "imports/awsBackup/awsBackupV1/api/backup.h"
#include "imports/awsBackup/awsBackupV1/converters.h"

namespace awsBackupV1 {

class Client {
 public:
  virtual ~Client() = default;
  virtual utils::Status CreateSession() = 0;
  virtual utils::Result<std::vector<policyItem>> GetPolicies() = 0;
  virtual utils::Result<std::vector<jobSessionItem>> GetJobSessions(int64_t start, int64_t end) = 0;
  virtual utils::Result<std::vector<restoreItem>> GetRestores(int64_t start, int64_t end) = 0;
};

class AwsBackupClient : public Client {
 public:
  explicit AwsBackupClient(Config config) : config(std::move(config)) {}
  utils::Status CreateSession() override;
  utils::Result<std::vector<policyItem>> GetPolicies() override;
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(int64_t start, int64_t end) override;
  utils::Result<std::vector<restoreItem>> GetRestores(int64_t start, int64_t end) override;

 private:
  Config config;
};

std::unique_ptr<Client> GetClient(Config config);

// Module-wide state of the current run, replaced by CreateSession and GetPolicies before anything reads it.
extern std::optional<Config> AwsConfig;
extern std::shared_ptr<api::AwsClient> AwsSession;
extern std::vector<api::BackupPlanEntry> LocalPolicies;

// The asset name of a selection's resource: the resource id, with the service's display name in parentheses
// when it has one. An ARN that does not parse is an error; a service without a lookup costs one warning.
utils::Result<std::string> getResourceName(const std::string& arn);

}  // namespace awsBackupV1
