/*
 * Builds the PostgreSQL texts that read one job's finished sessions and then, by session id, the
 * object names, tape hosts and log lines behind them. Nothing runs here: each builder returns a
 * string for the caller to execute. queryJobSessions comes first, since its session_id column
 * supplies the id that the per-session builders filter on. EpochIn is shared with the restore
 * query, so both report times in the same way.
 */
#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/postgres/queries.h"
#include "sqlDrivers/literals.h"

namespace veaamV12::postgres {

using sqlDrivers::PostgresLiteral;

// The column goes in as raw SQL, so pass only a column expression, never outside text; the zone is
// quoted. AT TIME ZONE reads a zoneless timestamp as wall-clock time in that zone: 2024-01-01
// 01:00:00 in Europe/Paris is midnight UTC and gives 1704067200.
std::string EpochIn(const std::string& column, const std::string& zone) {
  return fmt::format("CAST(EXTRACT(EPOCH FROM ({} AT TIME ZONE {})) AS bigint)", column, PostgresLiteral(zone));
}

// The window is half-open on end_time, so a session ending exactly at end falls to the next window
// and adjoining windows neither repeat nor lose it. The bounds are compared with the stored local
// times directly, without zone conversion. Both joins are inner, so a session lacking either
// partner row is left out.
std::string queryJobSessions(const std::string& jobId, const std::string& start, const std::string& end,
                             const std::string& zone) {
  return fmt::format(
      "SELECT j.name AS policy_name, jbv.result AS status, jbv.id AS session_id, "
      "{} AS start_time, {} AS end_time, CAST(j.options AS TEXT) AS job_options, bjs.is_full, "
      "jbv.creation_time AS creation_time, bjs.stored_size AS size, "
      "CASE WHEN bjs.is_full IS TRUE THEN 'full' ELSE 'incremental' END AS level, jbv.job_type AS type, "
      "j.job_source_type "
      "FROM public.\"backup.model.jobsessions\" AS jbv "
      "JOIN public.bjobs AS j ON jbv.job_id = j.id "
      "JOIN public.\"backup.model.backupjobsessions\" AS bjs ON jbv.id = bjs.id "
      "WHERE jbv.end_time >= {} AND jbv.end_time < {} AND jbv.end_time != '1900-01-01 00:00:00' "
      "AND jbv.job_id = {}",
      EpochIn("jbv.creation_time", zone), EpochIn("jbv.end_time", zone), PostgresLiteral(start),
      PostgresLiteral(end), PostgresLiteral(jobId));
}

// Goes one level down: it finds the sessions whose parent is the given one and lists their tasks,
// where queryTaskSessions reads the tasks of the session itself. The left join gives a null
// object_name for a child session without tasks.
std::string queryVBRTaskSessions(const std::string& sessionId) {
  return fmt::format(
      "SELECT bts.object_name FROM public.\"backup.model.backupjobsessions\" AS bjs "
      "LEFT JOIN public.\"backup.model.backuptasksessions\" AS bts ON bts.session_id = bjs.id "
      "WHERE bjs.parent_id = {}",
      PostgresLiteral(sessionId));
}

std::string queryTaskSessions(const std::string& sessionId) {
  return fmt::format(
      "SELECT bts.object_name FROM public.\"backup.model.backuptasksessions\" AS bts WHERE bts.session_id = {}",
      PostgresLiteral(sessionId));
}

// Only the host join is inner. A backup set with no storages or restore points still yields its
// host name, with a null vmname. DISTINCT works on the pair, so a host repeats for each different
// vmname.
std::string queryBackupToTapeHosts(const std::string& sessionId) {
  return fmt::format(
      "SELECT DISTINCT sens_info.vmname, h.name FROM public.\"tape.backup_sets\" AS bs "
      "JOIN public.\"tape.hosts\" AS h ON bs.host_id = h.id "
      "LEFT JOIN public.\"tape.file_versions\" AS tfv ON bs.id = tfv.backup_set_id "
      "LEFT JOIN public.\"tape.storages\" AS ts ON tfv.id = ts.file_version_id "
      "LEFT JOIN public.\"backup.model.oibs\" AS o ON o.storage_id = ts.storage_id "
      "LEFT JOIN public.\"backup.model.oibssensitiveinfo\" AS sens_info ON sens_info.oib_id = o.id "
      "WHERE bs.backup_session_id = {}",
      PostgresLiteral(sessionId));
}

// The version is ignored, as one text serves them all. The status filter also drops null statuses,
// which PostgreSQL would otherwise sort first in descending order and let use up the ten rows.
std::string queryGetJobSessionLogs(const std::string& sessionId, int64_t) {
  return fmt::format(
      "SELECT title, status, EXTRACT(EPOCH FROM starttimeutc)::bigint AS start_time FROM public.sessionlog "
      "WHERE sessionid = {} AND status != 0 ORDER BY status DESC LIMIT 10",
      PostgresLiteral(sessionId));
}

std::string queryMediaPool(const std::string& mediaPoolId) {
  return fmt::format(
      "SELECT CAST(mp.options AS TEXT) AS options FROM public.\"wmiserver.mediapoolsview\" AS mp WHERE mp.id = {}",
      PostgresLiteral(mediaPoolId));
}

}  // namespace veaamV12::postgres
