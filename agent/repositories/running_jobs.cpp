/*
 * Deletes one stored job by its row id; an unknown id is no error.
 */
#include "repositories/running_jobs.h"

namespace repositories {

utils::Status DeleteRunningJob(int64_t id) {
  auto db = DBConnection();
  if (!db) return utils::Fail(db.error());
  return db->Exec("DELETE FROM running_jobs WHERE id = ?", {id});
}

}  // namespace repositories
