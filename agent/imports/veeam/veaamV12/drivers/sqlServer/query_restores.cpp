/*
 * Builds, without running it, the T-SQL text that reads the restore sessions ended inside a
 * window, with times as epoch seconds and the sizes of their restored items summed to 0 when there
 * are none.
 */
#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/sqlServer/queries.h"
#include "sqlDrivers/literals.h"

namespace veaamV12::sqlServer {

// The window is half-open: a session ending exactly at end is left to the next window. A NULL
// end_time fails the comparison and drops the row, and 1900-01-01 is excluded explicitly because a
// start as early as 1753 would admit it.
std::string queryRestores(const std::string& start, const std::string& end) {
  using sqlDrivers::MSSQLEpochSeconds;
  return fmt::format(
      "SELECT CAST(rts.session_id AS NVARCHAR(36)) AS session_id, "
      "CASE WHEN rts.creation_time IS NOT NULL THEN {} ELSE NULL END AS start_time, "
      "CASE WHEN rts.end_time IS NOT NULL THEN {} ELSE NULL END AS end_time, rts.status, "
      "ISNULL((SELECT SUM(item_size) FROM [VeeamBackup].[dbo].[Audit.RestoredItems] "
      "WHERE restore_session_id = rts.session_id), 0) AS size "
      "FROM [Backup.Model.RestoreTaskSessions] AS rts "
      "WHERE rts.end_time >= {} AND rts.end_time < {} AND rts.end_time != '1900-01-01 00:00:00'",
      MSSQLEpochSeconds("rts.creation_time"), MSSQLEpochSeconds("rts.end_time"), WindowLiteral(start),
      WindowLiteral(end));
}

}  // namespace veaamV12::sqlServer
