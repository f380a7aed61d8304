/*
 * Writes a running-job row as compact JSON and reads it back; both functions must use the same
 * four keys, or a written row could not be restored.
 */
#include "imports/druva/druvaV1/running.h"

namespace druvaV1 {

std::string RunningJobSession::ToString() const {
  return utils::json::Compact(utils::json::OrderedJson{
      {"job_id", JobId}, {"endpoint", Endpoint}, {"start_time", StartTime}, {"end_time", EndTime}});
}

utils::Status FromJson(const utils::json::Node& j, RunningJobSession& r) {
  return utils::json::All({utils::json::Read(j, "job_id", r.JobId), utils::json::Read(j, "endpoint", r.Endpoint),
                           utils::json::Read(j, "start_time", r.StartTime),
                           utils::json::Read(j, "end_time", r.EndTime)});
}

}  // namespace druvaV1
