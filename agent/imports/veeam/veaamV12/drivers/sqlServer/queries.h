#pragma once
// SQL Server texts: the product's objects as it spells them, every value an MSSQLLiteral, times through the one
// epoch-seconds form with the server's present distance from UTC.
// Window bounds are the "2006-01-02 15:04:05" wall-clock texts of the window; ids are as the database gave them.
#include <cstdint>
#include <string>
#include <vector>

namespace veaamV12::sqlServer {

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
std::string queryJobSessions(const std::string& jobId, const std::string& start, const std::string& end);
std::string queryVBRTaskSessions(const std::string& sessionId);
std::string queryTaskSessions(const std::string& sessionId);
std::string queryBackupToTapeHosts(const std::string& sessionId);
std::string queryGetJobSessionLogs(const std::string& sessionId, int64_t version);
std::string queryMediaPool(const std::string& mediaPoolId);

// query_restores
std::string queryRestores(const std::string& start, const std::string& end);

// A window bound as a literal that SQL Server's datetime can hold (an earlier one becomes its first instant).
std::string WindowLiteral(const std::string& text);

}  // namespace veaamV12::sqlServer
