/*
 * Builds the PostgreSQL texts that find the server's version and name, list the top-level jobs
 * with their objects, and follow a job to what it is linked to. Links take two steps where ids are
 * involved: repository ids lead to queryAssetsFromRepository, and tape host ids to
 * queryFileTapeJobHostNames.
 */
#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/postgres/queries.h"
#include "sqlDrivers/literals.h"

namespace veaamV12::postgres {

using sqlDrivers::PostgresLiteral;

// Takes the major version as the digits before the first dot: '12.1.0' has its dot at 3, so LEFT
// keeps 2 characters and gives 12. The appended dot covers a version without one; otherwise
// POSITION would be 0 and LEFT with -1 would cut '12' to '1'.
std::string queryVersion() {
  return fmt::format(
      "SELECT CAST(LEFT(hc.version, POSITION('.' IN hc.version || '.') - 1) AS INTEGER) AS version "
      "FROM HostComponents AS hc JOIN PhysicalHosts AS ph ON hc.physical_host_id = ph.id "
      "WHERE ph.name = {} AND type = 3 LIMIT 1",
      PostgresLiteral("This server"));
}

std::string queryMainHost() {
  return fmt::format(
      "SELECT f.name FROM public.hosts AS h JOIN public.fileservers AS f ON f.host_id = h.id "
      "WHERE h.name = {} OR h.id = {}",
      PostgresLiteral("This Server"), PostgresLiteral("6745a759-2205-4cd2-b172-8ec8f7e60ef8"));
}

// Gives one row per job and object, so a job with several objects repeats, and one with none still
// appears with null object columns. Jobs carrying a policy_job_id are excluded here and reached
// through queryGetWorkers. The created_by test also drops rows where it is null.
std::string queryPolicies() {
  return "SELECT bjbs.id AS session_id, bjbs.name AS policy_name, ojv.obj_name AS asset, ojv.host_name, "
         "bjbs.type AS job_type, ojv.obj_type "
         "FROM public.bjobs AS bjbs "
         "LEFT JOIN public.\"wmiserver.objectsinjobsview\" AS ojv ON ojv.job_id = bjbs.id "
         "WHERE bjbs.parent_job_id IS NULL AND bjbs.policy_job_id IS NULL AND bjbs.created_by != 'SYSTEM'";
}

std::string queryLinkedJobs(const std::string& jobId) {
  return fmt::format(
      "SELECT bjs.name AS policy_name FROM bjobs AS bjs JOIN linkedjobs AS l ON l.linked_job_id = bjs.id "
      "WHERE l.job_id = {}",
      PostgresLiteral(jobId));
}

std::string queryLinkedRepositories(const std::string& jobId) {
  return fmt::format(
      "SELECT lbr.linked_backup_repository_id FROM linkedbackuprepositories AS lbr WHERE lbr.job_id = {}",
      PostgresLiteral(jobId));
}

// The repository id is the one positional argument and must stay ahead of the named ones, as
// PostgreSQL requires.
std::string queryAssetsFromRepository(const std::string& repositoryId) {
  return fmt::format(
      "SELECT job_name AS policy_name FROM public.\"backup.model.getbackupsinrepository\"({}, "
      "_skipimported => false, _skipencrypted => false, _skipchild => true, _skipnasbackuparchive => false, "
      "_skipnasbackupcopyinprogress => true, _skiptruepervmchild => false)",
      PostgresLiteral(repositoryId));
}

// xpath yields an array, unnest turns it into rows, and string_agg joins them into one text such
// as 'a, b'. An aggregate without GROUP BY returns one row even when nothing matches, so no hosts
// means a null host_ids, not an empty result. Options that are not well-formed XML make the query
// fail.
std::string queryFileTapeJobHostIds(const std::string& jobId) {
  return fmt::format(
      "SELECT string_agg(host_id, ', ') AS host_ids FROM ("
      "SELECT CAST(unnest(xpath('//Selection/BackupSelectionBase/HostId/text()', j.options::xml)) AS text) "
      "AS host_id FROM public.\"tape.jobs\" AS j WHERE j.id = {}) AS ids",
      PostgresLiteral(jobId));
}

// Names come back in id order, not in the order of hostIds, and an unknown id adds no row, so
// don't pair the two lists by position.
std::string queryFileTapeJobHostNames(const std::vector<std::string>& hostIds) {
  return fmt::format("SELECT name FROM public.\"tape.hosts\" WHERE id IN ({}) ORDER BY id ASC",
                     sqlDrivers::PostgresLiteralList(hostIds));
}

std::string queryGetWorkers(const std::string& policyJobId) {
  return fmt::format(
      "SELECT bjs.id AS session_id, bjs.target_file FROM public.bjobs AS bjs WHERE bjs.policy_job_id = {}",
      PostgresLiteral(policyJobId));
}

}  // namespace veaamV12::postgres
