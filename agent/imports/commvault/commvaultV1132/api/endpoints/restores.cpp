// Finished restore jobs of the window as restore evidences.
#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"

namespace commvaultV1132::api::endpoints {

utils::RestoreEvidence RestoreFromJob(const JobSummary& job) {
  return {std::to_string(job.JobId), job.JobStartTime, job.JobEndTime, job.Status,
          std::to_string(job.SizeOfApplication)};
}

utils::Result<std::vector<utils::RestoreEvidence>> EndpointApiClient::GetRestores(int64_t startTime, int64_t endTime) {
  std::vector<utils::RestoreEvidence> restores;
  // Conversion needs no request, so it is done in place rather than on workers.
  auto st = walkJobs(RestoreJobTypes, startTime, endTime, [&](const JobsResponse& page) {
    for (const auto& j : page.Jobs) restores.push_back(RestoreFromJob(j.JobSummary));
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return restores;
}

}  // namespace commvaultV1132::api::endpoints
