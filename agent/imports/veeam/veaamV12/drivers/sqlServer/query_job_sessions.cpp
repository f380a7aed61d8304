/*
 * Builds the SQL Server texts for a job's finished sessions and for the tasks, tape hosts, log
 * lines and media pool options looked up afterwards by id. Window bounds pass through Bound before
 * they are quoted. Log lines have two forms chosen by product version, and both return title,
 * status and start_time so that one reader can take either.
 */
#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/sqlServer/queries.h"
#include "sqlDrivers/literals.h"

namespace veaamV12::sqlServer {

using sqlDrivers::MSSQLEpochSeconds;
using sqlDrivers::MSSQLLiteral;
using sqlDrivers::MSSQLUtcEpochSeconds;

namespace {
// A window bound SQL Server's datetime can hold: the zero time of a first run is before its first day.
std::string Bound(const std::string& text) {
  // Comparing as text works because the format is fixed-width with the year first, so text order
  // is time order. '0001-01-01 00:00:00' sorts below the minimum and is replaced, while
  // '2024-05-01 00:00:00' passes unchanged. Without this, SQL Server would fail converting the
  // early bound to datetime.
  return MSSQLLiteral(text < sqlDrivers::MSSQLDateTimeMin ? std::string(sqlDrivers::MSSQLDateTimeMin) : text);
}
}  // namespace

std::string WindowLiteral(const std::string& text) { return Bound(text); }

// As in the PostgreSQL text, start is included and end is not, and a null is_full counts as
// incremental. The session id is cast to its 36-character text form so that it can be passed back
// as a literal to the per-session queries.
std::string queryJobSessions(const std::string& jobId, const std::string& start, const std::string& end) {
  return fmt::format(
      "SELECT jbv.job_name AS policy_name, jbv.result AS status, CAST(jbv.id AS NVARCHAR(36)) AS session_id, "
      "{} AS start_time, {} AS end_time, CAST(j.options AS NVARCHAR(MAX)) AS job_options, bjs.is_full, "
      "jbv.creation_time AS creation_time, bjs.stored_size AS size, "
      "CASE WHEN bjs.is_full = 1 THEN 'full' ELSE 'incremental' END AS level, jbv.job_type AS type, "
      "j.job_source_type "
      "FROM [Backup.Model.JobSessions] AS jbv "
      "JOIN Bjobs AS j ON jbv.job_id = j.id "
      "JOIN [Backup.Model.BackupJobSessions] AS bjs ON jbv.id = bjs.id "
      "WHERE jbv.end_time >= {} AND jbv.end_time < {} AND jbv.end_time != '1900-01-01 00:00:00' "
      "AND jbv.job_id = {}",
      MSSQLEpochSeconds("jbv.creation_time"), MSSQLEpochSeconds("jbv.end_time"), Bound(start), Bound(end),
      MSSQLLiteral(jobId));
}

// Reads the tasks of child sessions, not of the given session; a child without tasks gives a null
// object_name.
std::string queryVBRTaskSessions(const std::string& sessionId) {
  return fmt::format(
      "SELECT bts.object_name FROM [Backup.Model.BackupJobSessions] AS bjs "
      "LEFT JOIN [Backup.Model.BackupTaskSessions] AS bts ON bts.session_id = bjs.id WHERE bjs.parent_id = {}",
      MSSQLLiteral(sessionId));
}

std::string queryTaskSessions(const std::string& sessionId) {
  return fmt::format("SELECT bts.object_name FROM [Backup.Model.BackupTaskSessions] AS bts WHERE bts.session_id = {}",
                     MSSQLLiteral(sessionId));
}

// The left joins after the host keep a backup set whose file versions, storages or restore points
// are absent; its vmname is then null.
std::string queryBackupToTapeHosts(const std::string& sessionId) {
  return fmt::format(
      "SELECT DISTINCT sens_info.vmname, h.name FROM [Tape.backup_sets] AS bs "
      "JOIN [Tape.hosts] AS h ON bs.host_id = h.id "
      "LEFT JOIN [Tape.file_versions] AS tfv ON bs.id = tfv.backup_set_id "
      "LEFT JOIN [Tape.storages] AS ts ON tfv.id = ts.file_version_id "
      "LEFT JOIN [Backup.Model.OIBs] AS o ON o.storage_id = ts.storage_id "
      "LEFT JOIN [Backup.Model.OIBsSensitiveInfo] AS sens_info ON sens_info.oib_id = o.id "
      "WHERE bs.backup_session_id = {}",
      MSSQLLiteral(sessionId));
}

std::string queryGetJobSessionLogs(const std::string& sessionId, int64_t version) {
  std::string id = MSSQLLiteral(sessionId);
  // Version 12 and later read the SessionLog table. Sorting by descending status before the
  // 1000-row cap means the highest statuses survive when there are more lines than that.
  if (version > 11)
    return fmt::format(
        "SELECT TOP (1000) title, status, {} AS start_time FROM [VeeamBackup].[dbo].[SessionLog] "
        "WHERE sessionid = {} AND status != 0 ORDER BY status DESC",
        MSSQLUtcEpochSeconds("starttimeutc"), id);
  // Version 11 keeps the lines as nodes of each task's log document.
  const std::string at = "lg.n.value('@StartTime', 'DATETIME2')";
  // Each Log node becomes a row, and its status word is turned into a number to match the table
  // form: 'EFailed' gives 2. A title 'Disk' with description 'full' becomes 'Disk full'; a missing
  // description adds nothing, since comparing null with '' is not true. Nodes without a status are
  // dropped by the filter for the same reason. The id is tested twice to cover both the session's
  // own tasks and those of its children. Rows run oldest first, with no cap.
  return fmt::format(
      "SELECT TOP (1000) CONCAT(lg.n.value('@Title', 'NVARCHAR(MAX)'), "
      "CASE WHEN lg.n.value('@Description', 'NVARCHAR(MAX)') <> '' "
      "THEN ' ' + lg.n.value('@Description', 'NVARCHAR(MAX)') ELSE '' END) AS title, "
      "CASE lg.n.value('@Status', 'NVARCHAR(20)') WHEN 'ENone' THEN -1 WHEN 'ESucceeded' THEN 0 "
      "WHEN 'EWarning' THEN 1 WHEN 'EFailed' THEN 2 ELSE NULL END AS status, "
      "{} AS start_time "
      "FROM [Backup.Model.BackupTaskSessions] AS bts "
      "LEFT JOIN [Backup.Model.BackupJobSessions] AS bjs ON bjs.id = bts.session_id "
      "CROSS APPLY (SELECT CAST(bts.log_xml AS XML) AS doc) AS lx "
      "CROSS APPLY lx.doc.nodes('/Root/Log') AS lg(n) "
      "WHERE (bjs.id = {} OR bjs.parent_id = {}) AND lg.n.value('@Status', 'NVARCHAR(20)') <> 'ESucceeded' "
      "ORDER BY {} ASC",
      MSSQLUtcEpochSeconds(at), id, id, at);
}

std::string queryMediaPool(const std::string& mediaPoolId) {
  return fmt::format(
      "SELECT CAST(mp.options AS NVARCHAR(MAX)) AS options FROM [WmiServer.MediaPoolsView] AS mp WHERE mp.id = {}",
      MSSQLLiteral(mediaPoolId));
}

}  // namespace veaamV12::sqlServer
