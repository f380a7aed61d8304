#pragma once
// The query text of the configured dialect: SQL Server when the database type is exactly "mssql", PostgreSQL
// for every other value.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"

namespace veaamV12 {

class ProxyQueries {
 public:
  explicit ProxyQueries(bool mssql) : mssql_(mssql) {}
  bool mssql() const { return mssql_; }

  std::string queryVersion() const;
  std::string queryMainHost() const;
  std::string queryPolicies() const;
  std::string queryLinkedJobs(const std::string& jobId) const;
  std::string queryLinkedRepositories(const std::string& jobId) const;
  std::string queryAssetsFromRepository(const std::string& repositoryId) const;
  std::string queryFileTapeJobHostIds(const std::string& jobId) const;
  std::string queryFileTapeJobHostNames(const std::vector<std::string>& hostIds) const;
  std::string queryGetWorkers(const std::string& policyJobId) const;
  std::string queryVBRTaskSessions(const std::string& sessionId) const;
  std::string queryTaskSessions(const std::string& sessionId) const;
  std::string queryBackupToTapeHosts(const std::string& sessionId) const;
  std::string queryGetJobSessionLogs(const std::string& sessionId, int64_t version) const;
  std::string queryMediaPool(const std::string& mediaPoolId) const;
  // These two convert times: on PostgreSQL through the agent host's zone name, which may not be found
  // ("Error getting timezone: ...").
  utils::Result<std::string> queryJobSessions(const std::string& jobId, const std::string& start,
                                              const std::string& end) const;
  utils::Result<std::string> queryRestores(const std::string& start, const std::string& end) const;

 private:
  bool mssql_;
};

// The agent host's zone name as the PostgreSQL texts name it, or "Error getting timezone: <cause>".
utils::Result<std::string> LocalZoneForQueries();

}  // namespace veaamV12
