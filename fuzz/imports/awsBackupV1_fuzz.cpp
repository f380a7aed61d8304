// List and plan replies of the AWS Backup importer, read with its own member readers and converted to items.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/awsBackup/awsBackupV1/converters.h"
#include "utils/json.h"
#include "variables/variables.h"

using namespace awsBackupV1;

// Job, restore and selection lists are looked up by key in one object, so a single input can drive
// several converters; a list that cannot be read skips just its block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto j = utils::json::Parse(body);
  if (j && j->is_object()) {
    // The result of this read is ignored: jobs are converted even when the body has no plan list.
    std::vector<api::BackupPlanEntry> plans;
    (void)utils::json::Read(*j, "BackupPlansList", plans);
    auto plan = utils::json::Decode<api::BackupPlan>(body);
    // Null when the body does not decode as a plan, so the job converter is run both with and
    // without one.
    const api::BackupPlan* planp = plan ? &*plan : nullptr;
    // A constant instead of the clock, so that an input gives the same fallback expiration on
    // every run. The zone below is three hours behind UTC, an offset of -10800 seconds.
    const int64_t now = 1714561200;
    const int64_t fallback = DefaultExpiration(now, utils::Zone::Fixed(-3 * 3600));
    std::vector<api::BackupJob> jobs;
    if (utils::json::Read(*j, "BackupJobs", jobs)) {
      std::vector<jobSessionItem> items;
      for (const auto& job : jobs) {
        (void)ParseArn(job.ResourceArn);
        (void)LookupKey(convertArnToResourceId(job.ResourceArn));
        // Jobs for which the converter returns no item are left out, so the processor may get
        // fewer items than there were jobs, or none.
        if (auto item = convertToJobSessionItem(job, plans, planp, fallback)) items.push_back(*item);
      }
      (void)PrepareJobSessionProcessor().ProcessJobSessions(items);
    }
    std::vector<api::RestoreJob> restores;
    if (utils::json::Read(*j, "RestoreJobs", restores)) {
      std::vector<restoreItem> items;
      for (const auto& r : restores) items.push_back(convertToRestoreItem(r));
      (void)PrepareRestoreProcessor().ProcessRestores(items);
    }
    api::BackupSelection selection;
    if (utils::json::Read(*j, "BackupSelection", selection)) {
      std::vector<policyItem> items;
      for (const auto& arn : selection.Resources) items.push_back({"plan", convertArnToResourceId(arn)});
      (void)PreparePolicy().ProcessPolicies(items);
    }
  }
  (void)ParseArn(body);
  (void)DefaultExpiration(static_cast<int64_t>(size) * 977 * 86400, utils::Zone::Fixed(0));
  variables::LogStack.clear();
  return 0;
}
