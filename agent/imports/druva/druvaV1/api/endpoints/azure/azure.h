#pragma once
// Azure virtual machines ("azurevm"): jobs by creation time in Unix seconds from the job service, each job's size
// from its progress log, policies joined to backupsets from the policy service.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imports/druva/druvaV1/api/endpoints/endpoints.h"

namespace druvaV1::api::endpoints::azure {

inline constexpr const char* Endpoint = "azurevm";

struct BackupsetInfo {
  int64_t Id = 0;
  std::string Name;
  int64_t PolicyID = 0;
};

struct Job {
  int64_t JobId = 0;
  int64_t CreatedTS = 0;
  int64_t EndedTS = 0;  // 0 while the job runs
  std::string WorkloadName;
  std::string ResourceName;
  BackupsetInfo Backupset;  // "requestParams" / "backupsetInfo"
  std::string StateLabel;
  int64_t ErrorCode = 0;
  std::string ErrorMsg;
};

struct JobsResponse {
  std::vector<Job> Jobs;
  std::string NextPageToken;
};

struct JobLogStat {
  std::string Message;
  int64_t CreatedTs = 0;
};

struct JobLogsResponse {
  std::vector<JobLogStat> Stats;
  std::string NextPageToken;
  std::string WorkloadName;
};

struct BackupsetItem {
  int64_t Id = 0;
  std::string Name;
  int64_t PolicyId = 0;
};

struct BackupsetsResponse {
  std::vector<BackupsetItem> BackupsetList;
  std::string NextPageToken;
};

struct PolicyItem {
  int64_t PolicyId = 0;
  std::string Name;
  std::string PolicyType;
  api::Retention Retention;
};

struct PoliciesResponse {
  std::vector<PolicyItem> PolicyList;
  std::string NextPageToken;
};

utils::Status FromJson(const utils::json::Node& j, BackupsetInfo& v);
utils::Status FromJson(const utils::json::Node& j, Job& v);
utils::Status FromJson(const utils::json::Node& j, JobsResponse& v);
utils::Status FromJson(const utils::json::Node& j, JobLogStat& v);
utils::Status FromJson(const utils::json::Node& j, JobLogsResponse& v);
utils::Status FromJson(const utils::json::Node& j, BackupsetItem& v);
utils::Status FromJson(const utils::json::Node& j, BackupsetsResponse& v);
utils::Status FromJson(const utils::json::Node& j, PolicyItem& v);
utils::Status FromJson(const utils::json::Node& j, PoliciesResponse& v);

// A progress-log message that carries the job's size.
bool isSizeLog(std::string_view message);
// The number after the first "Total Size:" with its dots removed; 0 when there is none.
uint64_t parseLogSize(std::string_view message);

class EndpointApiClient : public EndpointApiInterface {
 public:
  explicit EndpointApiClient(std::shared_ptr<ApiClient> apiClient) : apiClient(std::move(apiClient)) {}

  utils::Result<JobSession> FindJobSession(const FindJobSessionParams& params) override;
  utils::Result<Restore> FindRestore(const FindRestoreParams& params) override;
  // start and end: Unix seconds in decimal.
  utils::Result<std::vector<JobSession>> GetJobSessions(const std::string& start, const std::string& end) override;
  utils::Result<std::vector<Policy>> GetPolicies() override;
  utils::Result<std::vector<Restore>> GetRestores(const std::string& start, const std::string& end) override;

 private:
  Headers getRequestHeaders() const;
  utils::Result<Job> findJob(int64_t jobId);
  uint64_t getJobSize(int64_t jobId);
  JobSession parseJobSession(const Job& job);
  Restore parseRestoreJob(const Job& job);
  utils::Result<std::vector<Backupset>> getBackupsets();
  utils::Status listJobs(const char* jobType, const std::string& start, const std::string& end,
                         const std::function<void(const Job&)>& each);

  std::shared_ptr<ApiClient> apiClient;
  std::string endpoint = Endpoint;
};

std::shared_ptr<EndpointApiInterface> GetEndpointApiClient(std::shared_ptr<ApiClient> apiClient);

}  // namespace druvaV1::api::endpoints::azure
