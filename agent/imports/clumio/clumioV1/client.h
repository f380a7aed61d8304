#pragma once
// The Clumio REST client of one run: a static bearer token, GETs through the REST call routine, next-link
// paging kept on the configured address, and the policies, assets, tasks, details and statistics it reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/times.h"

namespace clumioV1 {

struct Config {
  std::string ApiUrl;  // "api_url": paths are appended as they are
  std::string Token;   // "token"
  utils::Zone Location;
};

inline constexpr int maxPerPage = 50;

struct PolicyOperation {
  std::string Type{}, RetentionUnit{};
  int64_t RetentionValue = 0;
};
struct Policy {
  std::string Id{}, PolicyName{};
  std::vector<PolicyOperation> Operations{};
};
struct Asset {
  std::string Id{}, PolicyId{}, Name{};
};
struct PolicyAsset {
  std::string PolicyId{}, PolicyName{}, AssetId{}, AssetName{};
};
struct Task {
  std::string Id{}, Status{}, CreatedTime{};
  std::optional<std::string> StartTime{}, EndTime{};
  std::string Level{}, AssetId{}, AssetType{};
};
struct TaskDetail {
  std::string Message{}, Severity{}, Date{};
};
struct TaskProtectionStatistic {
  uint64_t Size = 0;
};

class ClientInterface {
 public:
  virtual ~ClientInterface() = default;
  virtual utils::Result<Task> FindTask(const std::string& taskId) = 0;
  virtual utils::Result<std::vector<Task>> GetBackupTasks(const std::string& start, const std::string& end) = 0;
  virtual Config GetConfig() const = 0;
  virtual utils::Result<std::pair<std::vector<Policy>, std::vector<PolicyAsset>>> GetPolicies() = 0;
  virtual utils::Result<std::vector<Task>> GetRestoreTasks(const std::string& start, const std::string& end) = 0;
  virtual utils::Result<std::vector<TaskDetail>> GetTaskDetails(const std::string& taskId) = 0;
  virtual utils::Result<TaskProtectionStatistic> GetTaskProtectionStatistics(const std::string& assetId,
                                                                             const std::string& from,
                                                                             const std::string& to) = 0;
};

std::shared_ptr<ClientInterface> GetClient(Config config);

// The "filter" texts, compact and in the key order the service reads.
std::string TaskFilter(const std::vector<std::string>& categories, const std::string& start, const std::string& end);
std::string ProtectionStatsFilter(const std::string& assetId, const std::string& from, const std::string& to);

// The join of policies and assets: one entry per (policy, asset of it), one empty entry for a policy without.
std::vector<PolicyAsset> JoinPolicyAssets(const std::vector<Policy>& policies, const std::vector<Asset>& assets);

}  // namespace clumioV1
