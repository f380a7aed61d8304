// Replies of the NetWorker importer through their decoders and converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/dellnetworker/dellnetworkerV3/api/endpoints/endpoints.h"
#include "variables/variables.h"

using namespace dellnetworkerV3::api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  ApiClient client({});
  auto sessions = utils::json::Decode<endpoints::SessionsResponse>(body);
  // A named empty vector lets list refer either to the decoded sessions or to this one without a
  // copy, so both have to live as long as the loops that use list.
  const std::vector<endpoints::Session> none;
  const auto& list = sessions ? sessions->Sessions : none;
  if (auto jobs = utils::json::Decode<endpoints::JobsResponse>(body)) {
    for (const auto& job : jobs->Jobs) {
      (void)endpoints::isValidImportJobType(job.Type);
      (void)endpoints::isMainJob(job);
      // The backup arm is wrapped in a Result so that both arms have one type and the single check
      // below covers them. This data hides the parameter of the same name, whose bytes were
      // already copied into body.
      auto data = endpoints::isCloneJob(job) ? endpoints::cloneJobSessionData(job, jobs->Jobs, list)
                                             : utils::Result<endpoints::jobSessionData>(
                                                   endpoints::getBackupJobSessionDataFromJobs(jobs->Jobs, job));
      if (data) (void)endpoints::buildJobSession(client, job, *data);
      (void)endpoints::restoreFromJob(client, job, list);
    }
  }
  auto instances = utils::json::Decode<endpoints::BackupsInstancesResponse>(body);
  if (auto backups = utils::json::Decode<endpoints::BackupsResponse>(body))
    (void)endpoints::gatherBackups(backups->Backups,
                                   [&](const std::string&) -> utils::Result<std::vector<endpoints::BackupInstance>> {
                                     // The lookup ignores its argument and gives the same
                                     // instances for whatever it is asked. When they did not
                                     // decode it returns that error instead, so gatherBackups also
                                     // runs with a failing lookup.
                                     if (!instances) return utils::Fail(instances.error());
                                     return instances->BackupInstances;
                                   });
  if (auto policies = utils::json::Decode<endpoints::PolicyResponse>(body))
    for (const auto& p : policies->ProtectionPolicies)
      for (const auto& w : p.Workflows) (void)endpoints::workflowPolicies(p.Name, w, w.ProtectionGroups);
  (void)utils::json::Decode<endpoints::ProtectionGroup>(body);
  (void)utils::json::Decode<endpoints::VMsResponse>(body);
  // Cleared because the fuzzer calls this function repeatedly in one process.
  variables::LogStack.clear();
  return 0;
}
