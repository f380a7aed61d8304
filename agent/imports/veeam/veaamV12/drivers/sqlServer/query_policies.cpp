/*
 * Builds the SQL Server texts that identify the server, list top-level jobs with their objects,
 * and resolve a job's links to other jobs, repositories, tape hosts and workers. The column names
 * match those of the PostgreSQL texts, so results can be read the same way. Ids that feed a later
 * query are returned as text, either cast singly or joined into one list.
 */
#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/sqlServer/queries.h"
#include "sqlDrivers/literals.h"

namespace veaamV12::sqlServer {

using sqlDrivers::MSSQLLiteral;

// Keeps what precedes the first dot, so '12.1.0' gives 12. The added dot matters for a version
// without one: CHARINDEX would return 0, and LEFT raises an error on the resulting length of -1.
std::string queryVersion() {
  return fmt::format(
      "SELECT TOP 1 CAST(LEFT(hc.version, CHARINDEX('.', hc.version + '.') - 1) AS INT) AS version "
      "FROM [HostComponents] AS hc JOIN [PhysicalHosts] AS ph ON hc.physical_host_id = ph.id "
      "WHERE ph.name = {} AND type = 3",
      MSSQLLiteral("This server"));
}

std::string queryMainHost() {
  return fmt::format(
      "SELECT f.name FROM [Hosts] AS h JOIN [FileServers] AS f ON f.host_id = h.id WHERE h.name = {} OR h.id = {}",
      MSSQLLiteral("This Server"), MSSQLLiteral("6745a759-2205-4cd2-b172-8ec8f7e60ef8"));
}

// The host name comes from a second left join on the object's host_id, so an object without a
// known host keeps its row with a null host_name. Worker jobs, which have a policy_job_id, are
// left out and found by queryGetWorkers. The NOT IN test also drops jobs whose type is null.
std::string queryPolicies() {
  return "SELECT CAST(bjbs.id AS NVARCHAR(36)) AS session_id, bjbs.name AS policy_name, ojv.obj_name AS asset, "
         "hv.name AS host_name, bjbs.type AS job_type, ojv.obj_type "
         "FROM BJobs AS bjbs "
         "LEFT JOIN [WmiServer.ObjectsInJobsView] AS ojv ON ojv.job_id = bjbs.id "
         "LEFT JOIN [WmiServer.HostsView] AS hv ON ojv.host_id = hv.id "
         "WHERE bjbs.parent_job_id IS NULL AND bjbs.policy_job_id IS NULL AND bjbs.type NOT IN (100, 22000)";
}

std::string queryLinkedJobs(const std::string& jobId) {
  return fmt::format(
      "SELECT bjs.name AS policy_name FROM [BJobs] AS bjs JOIN [LinkedJobs] AS l ON l.linked_job_id = bjs.id "
      "WHERE l.job_id = {}",
      MSSQLLiteral(jobId));
}

std::string queryLinkedRepositories(const std::string& jobId) {
  return fmt::format(
      "SELECT CAST(lbr.linked_backup_repository_id AS NVARCHAR(36)) AS linked_backup_repository_id "
      "FROM [LinkedBackupRepositories] AS lbr WHERE job_id = {}",
      MSSQLLiteral(jobId));
}

std::string queryAssetsFromRepository(const std::string& repositoryId) {
  std::string repo = MSSQLLiteral(repositoryId);
  // A backup counts if it lies in the repository itself or has a NAS location of type 1, 2 or 3
  // there; {0} puts the same id in both tests. The location join must stay a left join, or backups
  // without locations would be lost. It can also repeat a backup, which DISTINCT folds away. Child
  // backups, NAS copies in progress and shadow backups are excluded.
  return fmt::format(
      "SELECT DISTINCT backups.job_name AS policy_name "
      "FROM [dbo].[Backup.Model.Backups] AS backups "
      "LEFT JOIN [dbo].[Backup.Model.NasBackupJobBackupLocations] AS nasJobLocations "
      "ON backups.[id] = nasJobLocations.[backup_id] "
      "LEFT JOIN [dbo].[BackupRepositories] AS repositories ON backups.[repository_id] = repositories.[id] "
      "JOIN [ReportBackupViewModels] AS backupViewModels ON backups.[id] = backupViewModels.[backup_id] "
      "LEFT JOIN [Backup.Options.View] AS parentBackupOptions "
      "ON parentBackupOptions.backupId = backups.parent_backup_id "
      "CROSS APPLY [IsChildBackup](backups.[job_target_type], backups.[backup_policy_tag], "
      "backups.[parent_backup_id]) AS isChildBackup "
      "WHERE (backups.[repository_id] = {0} "
      "OR (nasJobLocations.[type] IN (1, 2, 3) AND nasJobLocations.[repository_id] = {0})) "
      "AND isChildBackup.[result] = 0 "
      "AND NOT EXISTS (SELECT 1 FROM [Backup.Model.NasBackups] AS nasBackups "
      "WHERE nasBackups.[backup_id] = backups.[id] AND nasBackups.[is_copy_in_progress] = 1) "
      "AND backups.is_shadow = 0",
      repo);
}

std::string queryFileTapeJobHostIds(const std::string& jobId) {
  // FOR XML PATH('') glues the ids together, each led by a comma and a space, and STUFF removes
  // the first two characters: ', a, b' becomes 'a, b'. A job without host ids gives a null
  // host_ids, while an unknown job gives no row at all.
  return fmt::format(
      "SELECT STUFF((SELECT ', ' + hid.n.value('.', 'NVARCHAR(50)') "
      "FROM (SELECT CAST(j.options AS XML) AS doc) AS o "
      "CROSS APPLY o.doc.nodes('//Selection/BackupSelectionBase/HostId') AS hid(n) FOR XML PATH('')), 1, 2, '') "
      "AS host_ids FROM [Tape.Jobs] AS j WHERE j.id = {}",
      MSSQLLiteral(jobId));
}

// Takes the ids as separate elements, so the joined host_ids text must be split first; passed
// whole, it would be quoted as one value. Names follow id order, not the order given.
std::string queryFileTapeJobHostNames(const std::vector<std::string>& hostIds) {
  return fmt::format("SELECT name FROM [Tape.hosts] WHERE id IN ({}) ORDER BY id ASC",
                     sqlDrivers::MSSQLLiteralList(hostIds));
}

// Finds the jobs that belong to a policy job, the ones queryPolicies leaves out; a job without
// workers gives no rows.
std::string queryGetWorkers(const std::string& policyJobId) {
  return fmt::format(
      "SELECT CAST(bjs.id AS NVARCHAR(36)) AS session_id, bjs.target_file FROM BJobs AS bjs "
      "WHERE bjs.policy_job_id = {}",
      MSSQLLiteral(policyJobId));
}

}  // namespace veaamV12::sqlServer
