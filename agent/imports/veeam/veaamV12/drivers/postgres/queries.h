#pragma once
// PostgreSQL texts: the product's objects in lower case (dotted names quoted, in schema public), every value a
// PostgresLiteral, stored local times taken AT TIME ZONE of the agent host's zone (its name given as zone).
// Window bounds are the "2006-01-02 15:04:05" wall-clock texts of the window; ids are as the database gave them.
#include <cstdint>
#include <string>
#include <vector>

namespace veaamV12::postgres {

// query_policies
std::string queryVersion();
std::string queryMainHost();
std::string queryPolicies();
std::string queryLinkedJobs(const std::string& jobId);
std::string queryLinkedRepositories(const std::string& jobId);
std::string queryAssetsFromRepository(const std::string& repositoryId);
std::string queryFileTapeJobHostIds(const std::string& jobId);
std::string queryFileTapeJobHostNames(const std::vector<std::string>& hostIds);
std::string queryGetWorkers(const std::string& policyJobId);

// query_job_sessions
std::string queryJobSessions(const std::string& jobId, const std::string& start, const std::string& end, const std::string& zone);
std::string queryVBRTaskSessions(const std::string& sessionId);
std::string queryTaskSessions(const std::string& sessionId);
std::string queryBackupToTapeHosts(const std::string& sessionId);
std::string queryGetJobSessionLogs(const std::string& sessionId, int64_t version);
std::string queryMediaPool(const std::string& mediaPoolId);

// query_restores
std::string queryRestores(const std::string& start, const std::string& end, const std::string& zone);

// A stored local time as Unix seconds, taken in zone.
std::string EpochIn(const std::string& column, const std::string& zone);

}  // namespace veaamV12::postgres
