/*
 * Hands each request for a query text to the SQL Server or the PostgreSQL builder, chosen by the
 * flag given to the constructor. Most methods only make that choice and return the string. The two
 * with a time window return a Result, since the PostgreSQL text also needs the host's zone name
 * and that lookup can fail. No query is run here.
 */
#include "imports/veeam/veaamV12/proxy_queries.h"

#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/postgres/queries.h"
#include "imports/veeam/veaamV12/drivers/sqlServer/queries.h"
#include "utils/times.h"

namespace veaamV12 {

// Both branches are compiled whatever the flag says, so the two dialect namespaces must offer the
// same function with matching arguments. The macro reads mssql_ and therefore works only inside
// members of the class.
#define VEEAM_DIALECT(call) (mssql_ ? sqlServer::call : postgres::call)

std::string ProxyQueries::queryVersion() const { return VEEAM_DIALECT(queryVersion()); }
std::string ProxyQueries::queryMainHost() const { return VEEAM_DIALECT(queryMainHost()); }
std::string ProxyQueries::queryPolicies() const { return VEEAM_DIALECT(queryPolicies()); }
std::string ProxyQueries::queryLinkedJobs(const std::string& id) const { return VEEAM_DIALECT(queryLinkedJobs(id)); }
std::string ProxyQueries::queryLinkedRepositories(const std::string& id) const {
  return VEEAM_DIALECT(queryLinkedRepositories(id));
}
std::string ProxyQueries::queryAssetsFromRepository(const std::string& id) const {
  return VEEAM_DIALECT(queryAssetsFromRepository(id));
}
std::string ProxyQueries::queryFileTapeJobHostIds(const std::string& id) const {
  return VEEAM_DIALECT(queryFileTapeJobHostIds(id));
}
std::string ProxyQueries::queryFileTapeJobHostNames(const std::vector<std::string>& ids) const {
  return VEEAM_DIALECT(queryFileTapeJobHostNames(ids));
}
std::string ProxyQueries::queryGetWorkers(const std::string& id) const { return VEEAM_DIALECT(queryGetWorkers(id)); }
std::string ProxyQueries::queryVBRTaskSessions(const std::string& id) const {
  return VEEAM_DIALECT(queryVBRTaskSessions(id));
}
std::string ProxyQueries::queryTaskSessions(const std::string& id) const {
  return VEEAM_DIALECT(queryTaskSessions(id));
}
std::string ProxyQueries::queryBackupToTapeHosts(const std::string& id) const {
  return VEEAM_DIALECT(queryBackupToTapeHosts(id));
}
// On SQL Server the version decides the source of the log lines: above 11 the session log table,
// at 11 the XML kept with the task sessions.
std::string ProxyQueries::queryGetJobSessionLogs(const std::string& id, int64_t version) const {
  return VEEAM_DIALECT(queryGetJobSessionLogs(id, version));
}
std::string ProxyQueries::queryMediaPool(const std::string& id) const { return VEEAM_DIALECT(queryMediaPool(id)); }

#undef VEEAM_DIALECT

utils::Result<std::string> LocalZoneForQueries() {
  auto zone = utils::LocalZoneName();
  // The cause goes in twice, as text in the message and as the error itself.
  if (!zone) return utils::Fail(utils::Error(fmt::format("Error getting timezone: {}", zone.error().text()), zone.error()));
  return zone;
}

utils::Result<std::string> ProxyQueries::queryJobSessions(const std::string& jobId, const std::string& start,
                                                          const std::string& end) const {
  // SQL Server returns before the zone lookup, so a host whose zone cannot be found still gets its
  // text on that dialect.
  if (mssql_) return sqlServer::queryJobSessions(jobId, start, end);
  auto zone = LocalZoneForQueries();
  if (!zone) return utils::Fail(zone.error());
  return postgres::queryJobSessions(jobId, start, end, *zone);
}

utils::Result<std::string> ProxyQueries::queryRestores(const std::string& start, const std::string& end) const {
  if (mssql_) return sqlServer::queryRestores(start, end);
  auto zone = LocalZoneForQueries();
  // The error already carries its "Error getting timezone" prefix, so it is passed on unchanged.
  if (!zone) return utils::Fail(zone.error());
  return postgres::queryRestores(start, end, *zone);
}

}  // namespace veaamV12
