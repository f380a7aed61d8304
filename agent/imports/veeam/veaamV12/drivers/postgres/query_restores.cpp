/*
 * Builds the PostgreSQL text listing restore task sessions that ended within a half-open window,
 * with their times as Unix seconds and their total size.
 */
#include <fmt/format.h>

#include "imports/veeam/veaamV12/drivers/postgres/queries.h"
#include "sqlDrivers/literals.h"

namespace veaamV12::postgres {

// The size is summed in a subquery, so several restored items don't multiply the session row;
// COALESCE turns the null sum of a session without items into 0.
std::string queryRestores(const std::string& start, const std::string& end, const std::string& zone) {
  using sqlDrivers::PostgresLiteral;
  return fmt::format(
      "SELECT rts.session_id::text AS session_id, "
      "CASE WHEN rts.creation_time IS NOT NULL THEN {} ELSE NULL END AS start_time, "
      "CASE WHEN rts.end_time IS NOT NULL THEN {} ELSE NULL END AS end_time, rts.status, "
      "COALESCE((SELECT SUM(ri.item_size) FROM public.\"audit.restoreditems\" AS ri "
      "WHERE ri.restore_session_id = rts.session_id), 0) AS size "
      "FROM public.\"backup.model.restoretasksessions\" AS rts "
      "WHERE rts.end_time >= {} AND rts.end_time < {} AND rts.end_time != '1900-01-01 00:00:00'",
      EpochIn("rts.creation_time", zone), EpochIn("rts.end_time", zone), PostgresLiteral(start),
      PostgresLiteral(end));
}

}  // namespace veaamV12::postgres
