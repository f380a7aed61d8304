#pragma once
// Client records to shared records. Backup and restore tasks that have not ended are recorded in
// clumio_running_tasks so a later run can report them.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imports/clumio/clumioV1/client.h"
#include "repositories/repositories.h"
#include "utils/records.h"

namespace clumioV1 {

class PolicyProcessor {
 public:
  std::vector<utils::Policy> Process(const std::vector<PolicyAsset>& policyAssets) const;
};

class JobSessionProcessor {
 public:
  JobSessionProcessor(repositories::ToolSetting tool, std::shared_ptr<ClientInterface> client,
                      std::vector<PolicyAsset> policyAssets, std::vector<Policy> policies);
  utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Task>& tasks);

 private:
  repositories::ToolSetting tool;
  std::shared_ptr<ClientInterface> client;
  std::vector<PolicyAsset> policyAssets;
  std::vector<Policy> policies;
  // First-match lookups, built once.
  std::map<std::string, const PolicyAsset*> assetById;
  std::map<std::string, const Policy*> policyById;
};

class RestoreEvidenceProcessor {
 public:
  RestoreEvidenceProcessor(repositories::ToolSetting tool, std::shared_ptr<ClientInterface> client)
      : tool(std::move(tool)), client(std::move(client)) {}
  utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<Task>& tasks);

 private:
  repositories::ToolSetting tool;
  std::shared_ptr<ClientInterface> client;
};

utils::Result<int64_t> convertApiDateToTimestamp(const std::string& date);
// An RFC 3339 text plus seconds, in UTC without fractions.
utils::Result<std::string> incrementTime(const std::string& date, int64_t seconds);
utils::Result<std::string> convertLogsToJson(const std::vector<TaskDetail>& details);
std::string getJobLevel(const std::string& taskType);
PolicyOperation getPolicyOperation(const Task& task, const Policy* policy);
utils::Result<int64_t> getRetentionTimestamp(const Task& task, const PolicyOperation& op, const utils::Zone& zone);

}  // namespace clumioV1
