#pragma once
// The workload contract, and the report logic that seven of the eight families share: one implementation
// driven by a table of what differs between the families (their keys, types and fixed policy types).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imports/druva/druvaV1/api/client.h"
#include "imports/druva/druvaV1/api/records.h"
#include "utils/error.h"
#include "utils/json.h"

namespace druvaV1::api::endpoints {

// A remembered job or restore: its id and the API date texts of the window it was remembered in.
struct FindJobSessionParams {
  int64_t JobId = 0;
  std::string StartTime;
  std::string EndTime;
};
struct FindRestoreParams {
  int64_t JobId = 0;
  std::string StartTime;
  std::string EndTime;
};

class EndpointApiInterface {
 public:
  virtual ~EndpointApiInterface() = default;
  // The job's current state (EndTime empty while it runs); an error when it cannot be read or is not found.
  virtual utils::Result<JobSession> FindJobSession(const FindJobSessionParams& params) = 0;
  virtual utils::Result<Restore> FindRestore(const FindRestoreParams& params) = 0;
  virtual utils::Result<std::vector<JobSession>> GetJobSessions(const std::string& start, const std::string& end) = 0;
  virtual utils::Result<std::vector<Policy>> GetPolicies() = 0;
  virtual utils::Result<std::vector<Restore>> GetRestores(const std::string& start, const std::string& end) = 0;
};

// What one report family reads differently from the others.
struct Family {
  const char* endpoint;           // workload key
  const char* jobAssetKey;        // asset of a job
  const char* startKey;           // start time in "executionDetails" (jobs and restores)
  const char* backupsetNameKey;
  const char* backupsetAssetKey;  // nullptr: the backupset name is the asset
  bool readsPolicyType;           // the policy record has a "policyType" member
  const char* fixedPolicyType;    // nullptr: the report's "policyType"
  const char* firstRetentionKey;
  bool integerRetention;          // retention members are JSON integers, not "<count> <unit>" texts
};

// The family records as the reports give them.
struct ReportJob {
  int64_t JobId = 0;
  std::string Asset;
  int64_t BackupPolicyId = 0;
  int64_t BackupsetId = 0;
  std::string StartTime, EndTime, Status, ErrorCode, ErrorMessage;
  uint64_t DataTransferCloudInBytes = 0;
};
struct ReportRestore {
  int64_t JobId = 0;
  std::string StartTime, EndTime, Status;
  uint64_t RestoredDataInBytes = 0;
};
struct ReportBackupset {
  int64_t BackupsetId = 0;
  std::string Name, Asset, BackupPolicyName;
  int64_t BackupPolicyId = 0;
};
struct ReportPolicy {
  int64_t PolicyId = 0;
  std::string PolicyName, PolicyType;
  std::array<std::string, 4> RetentionTexts{};  // first member, weekly, monthly, yearly
  std::array<int64_t, 4> RetentionCounts{};     // the same, for integer families
};

template <typename T>
struct ReportPage {
  std::vector<T> Items;
  std::string NextPageToken;
};

// Page decoders: a value of the wrong JSON type anywhere fails the whole page.
utils::Result<ReportPage<ReportJob>> DecodeJobsPage(const Family& f, const std::string& body);
utils::Result<ReportPage<ReportRestore>> DecodeRestoresPage(const Family& f, const std::string& body);
utils::Result<ReportPage<ReportBackupset>> DecodeBackupsetsPage(const Family& f, const std::string& body);
utils::Result<ReportPage<ReportPolicy>> DecodePoliciesPage(const Family& f, const std::string& body);

// Conversions into the contract records.
JobSession ToJobSession(const Family& f, const ReportJob& j);
Restore ToRestore(const Family& f, const ReportRestore& r);
Backupset ToBackupset(const Family& f, const ReportBackupset& b);
Policy ToPolicy(const Family& f, const ReportPolicy& p, const Backupset& backupset);

// "/phoenix/<key>/v1/orgs/<organisation>/reports/<report>".
std::string ResolveEndpoint(const std::string& endpoint, const std::string& organizationId, const std::string& report);
Query ResolveJobsQueryParams(const std::string& startTime, const std::string& endTime);
// The count before the first blank of "<count> <unit>": 0 and an error when it is no integer, the nearest
// 64-bit limit and an error when it is out of range.
struct RetentionCount {
  int64_t Value = 0;
  std::optional<utils::Error> Err{};
};
RetentionCount ParseRetention(const std::string& text);

utils::Result<std::vector<JobSession>> GetJobSessions(const Family& f, ApiClient& apiClient, const std::string& startTime,
                                                      const std::string& endTime);
utils::Result<JobSession> FindJob(const Family& f, ApiClient& apiClient, const FindJobSessionParams& params);
utils::Result<std::vector<Restore>> GetRestores(const Family& f, ApiClient& apiClient, const std::string& startTime,
                                                const std::string& endTime);
utils::Result<Restore> FindRestore(const Family& f, ApiClient& apiClient, const FindRestoreParams& params);
utils::Result<std::vector<Backupset>> GetBackupsets(const Family& f, ApiClient& apiClient);
utils::Result<std::vector<Policy>> GetPolicies(const Family& f, ApiClient& apiClient);

// A report family's workload: the generic operations over its family table.
class ReportEndpointApiClient : public EndpointApiInterface {
 public:
  ReportEndpointApiClient(const Family& family, std::shared_ptr<ApiClient> apiClient)
      : family_(family), apiClient_(std::move(apiClient)) {}
  utils::Result<JobSession> FindJobSession(const FindJobSessionParams& params) override {
    return FindJob(family_, *apiClient_, params);
  }
  utils::Result<Restore> FindRestore(const FindRestoreParams& params) override {
    return endpoints::FindRestore(family_, *apiClient_, params);
  }
  utils::Result<std::vector<JobSession>> GetJobSessions(const std::string& start, const std::string& end) override {
    return endpoints::GetJobSessions(family_, *apiClient_, start, end);
  }
  utils::Result<std::vector<Policy>> GetPolicies() override { return endpoints::GetPolicies(family_, *apiClient_); }
  utils::Result<std::vector<Restore>> GetRestores(const std::string& start, const std::string& end) override {
    return endpoints::GetRestores(family_, *apiClient_, start, end);
  }
  const Family& family() const { return family_; }

 private:
  const Family& family_;
  std::shared_ptr<ApiClient> apiClient_;
};

}  // namespace druvaV1::api::endpoints
