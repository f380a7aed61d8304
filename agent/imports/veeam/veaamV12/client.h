#pragma once
// All reading of the product's configuration database, on SQL Server or PostgreSQL, through the catalogue
// drivers; the query texts come from the dialect's folder (proxy_queries picks them).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imports/veeam/veaamV12/jobSession.h"
#include "imports/veeam/veaamV12/policy.h"
#include "imports/veeam/veaamV12/proxy_queries.h"
#include "imports/veeam/veaamV12/restore.h"
#include "sqlDrivers/driver/driver.h"
#include "utils/error.h"

namespace veaamV12 {

// The connection values; the drivers read them by name.
struct Config {
  std::string DatabaseType;
  std::string DatabaseInstance;
  std::string DatabaseHost;
  int64_t DatabasePort = 0;
  std::string DatabaseName;
  bool UseWindowsAuth = false;
  std::string Username;
  std::string Password;
};
sqlDrivers::Fields ConfigFields(const Config& c);

// Run state, reset by Execute at the start of every run (runs never overlap).
inline std::string MAIN_HOST = "localhost";
inline int64_t VERSION = 12;
inline std::map<std::string, policyMap> policiesMap;

class Client {
 public:
  virtual ~Client() = default;
  virtual utils::Status Setup() = 0;
  virtual utils::Status GetVersion() = 0;
  virtual utils::Status GetMainHost() = 0;
  virtual utils::Result<std::vector<policyItem>> GetPolicies() = 0;
  virtual utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& start, const std::string& end) = 0;
  virtual utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end) = 0;
};

class VeeamClient : public Client {
 public:
  explicit VeeamClient(Config config) : config(std::move(config)), queries_(this->config.DatabaseType == "mssql") {}
  // Reads through a driver already made, instead of the one Setup builds from the configuration.
  VeeamClient(Config config, std::unique_ptr<sqlDrivers::SQLDriver> driver) : VeeamClient(std::move(config)) {
    sqlClient = std::move(driver);
  }
  utils::Status Setup() override;
  utils::Status GetVersion() override;
  utils::Status GetMainHost() override;
  utils::Result<std::vector<policyItem>> GetPolicies() override;
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& start, const std::string& end) override;
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end) override;

  Config config;

 private:
  utils::Result<std::vector<std::string>> findAssetsByTapePolicy(const std::string& jobId, uint32_t jobType);
  utils::Result<std::vector<std::string>> getAssetsFromBackupTapeJob(const std::string& jobId);
  utils::Result<std::vector<std::string>> getAssetsFromFileTapeJob(const std::string& jobId);
  utils::Status getAssetsFromRootPolicies();
  utils::Result<std::vector<std::string>> getWorkerJobs(const std::string& policyJobId);
  utils::Result<std::vector<VBRTaskSession>> getVBRTaskSessions(const std::string& sessionId);
  utils::Result<std::vector<VBRTaskSession>> getTaskSessions(const std::string& sessionId);
  utils::Result<std::vector<std::string>> GetTapeBackupHosts(const std::string& sessionId);
  utils::Result<std::vector<logRow>> getJobSessionLogs(const std::string& sessionId);
  utils::Result<std::optional<std::string>> mediaPoolOptions(const std::string& poolId);
  // One query whose rows are all first-column texts (names, ids); row failures wrapped.
  utils::Result<std::vector<std::string>> texts(const std::string& query, const char* column);

  ProxyQueries queries_;
  std::unique_ptr<sqlDrivers::SQLDriver> sqlClient;
};

utils::Result<std::unique_ptr<Client>> GetClient(const Config& config);

}  // namespace veaamV12
