// Job listings, details and events of the Commvault importer through their decoders and converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/commvault/commvaultV1132/api/endpoints/endpoints.h"
#include "variables/variables.h"

using namespace commvaultV1132::api::endpoints;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // The same bytes are decoded as each reply type in turn, so one body needs the fields of several
  // replies to get through the nested calls below.
  auto details = utils::json::Decode<JobDetailResponse>(body);
  auto events = utils::json::Decode<JobEventsResponse>(body);
  if (auto page = utils::json::Decode<JobsResponse>(body))
    for (const auto& j : page->Jobs) {
      (void)RestoreFromJob(j.JobSummary);
      // Missing events become an empty list, so a job and its details are enough to get here.
      if (details) (void)LogsFromEvents(j.JobSummary, *details, events ? events->CommservEvents : std::vector<CommservEvent>{});
    }
  if (details) (void)DetailsJson(*details);
  (void)utils::json::Decode<SchedulePolicyDetails>(body);
  (void)utils::json::Decode<PlanAssociations>(body);
  // LogStack outlives this call and would otherwise grow from one input to the next.
  variables::LogStack.clear();
  return 0;
}
