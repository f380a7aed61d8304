// Job lists, job details, try-logs, retention levels and policy replies of the NetBackup importer, through their
// decoders, the family walk and the record converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/netBackup/netBackupV104/jobSessions.h"
#include "imports/netBackup/netBackupV104/policies.h"
#include "imports/netBackup/netBackupV104/restores.h"
#include "variables/variables.h"

using namespace netBackupV104;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto levels = utils::json::Decode<retentionLevelsResponse>(body);
  auto detail = utils::json::Decode<jobSessionDetailResponse>(body);
  if (auto list = utils::json::Decode<jobSessionListResponse>(body)) {
    for (const auto& job : list->Data) (void)job.ToString();
    (void)collectChildrenJobs(list->Data);
    // Built once from the whole list, children included, because getSize looks up each parent's
    // family in it.
    FamilyIndex index(list->Data);
    std::vector<jobSessionResponse> responses;
    for (const auto& parent : filterParentJobs(list->Data)) {
      auto family = getSize(index, parent.Attributes.JobId, parent.Attributes.Size);
      // A family without a size, or a body that is not also a job detail, skips the parent. The
      // one detail serves all the parents.
      if (!family || !detail) continue;
      // The size comes from the family and the remaining input from the detail, so the parent
      // itself adds only its logs further down.
      auto r = createJobSessionResponse(family->kilobytes, detail->Attributes);
      if (levels) setRetentionPeriod(r, *levels, detail->Attributes);
      if (parent.Attributes.Logs) setJobLogs(r, extractErrorLogs(*parent.Attributes.Logs));
      (void)getJobType(r);
      (void)ToJsonText(r);
      // r is moved from here, so getJobType and ToJsonText have to come before this line. The
      // restore conversion after it reads only the family and the detail.
      responses.push_back(std::move(r));
      (void)createRestoreJobSessionResponse(family->kilobytes, detail->Attributes);
    }
    (void)ConvertJobSessions(responses);
  }
  if (auto tries = utils::json::Decode<tryLogsResponse>(body)) {
    (void)ToJson(*tries);
    jobSessionResponse r;
    // Try-logs that arrive as a reply of their own take the same extraction as those inside a job,
    // applied to an otherwise default response.
    setJobLogs(r, extractErrorLogs(*tries));
  }
  if (detail) {
    (void)getJobLevel(detail->Attributes.Level);
    (void)isValidJobType(detail->Attributes.Type);
    (void)ParseApiTime(detail->Attributes.StartTime);
  }
  // Both lists may stay empty, and PolicyItems is still called with them.
  std::vector<policyResponse> policies, plans;
  if (auto p = DecodePolicyDetail(body)) {
    policyResponse r{p->PolicyName, {}};
    for (const auto& c : p->Clients) r.Assets.push_back(c.HostName);
    policies.push_back(std::move(r));
  }
  if (auto list = utils::json::Decode<listResponse<protectPlanAssetListData>>(body)) {
    // All asset rows go under one plan with a fixed name, so three rows give one plan with three
    // assets.
    policyResponse r{"plan", {}};
    for (const auto& a : list->Data) r.Assets.push_back(a.DisplayName);
    plans.push_back(std::move(r));
  }
  (void)utils::json::Decode<listResponse<protectPlanListData>>(body);
  (void)utils::json::Decode<listResponse<policyListData>>(body);
  (void)PolicyItems(policies, plans);
  (void)ParseApiTime(body);
  variables::LogStack.clear();
  return 0;
}
