#pragma once
// The Avamar REST client of one run: a password-grant token, requests that carry the paging parameters and the
// bearer token, a fixed retry schedule, and the resources and activity reports the processors read.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/token.h"
#include "utils/error.h"
#include "utils/json.h"

namespace avamarV19 {

struct Config {
  std::string ApiUrl;  // "api_url" as it stands (it may carry a path)
  std::string Username;
  std::string Password;
  std::string ClientId;
  std::string ClientSecret;
};

// Waits after failed attempts 1 to 8 of one request.
extern const std::vector<std::chrono::milliseconds> requestBackoffSchedule;
inline constexpr int PageSize = 20;

using Query = std::map<std::string, std::vector<std::string>>;

// One group of the groups list, as kept for the policies.
struct policyItem {
  std::string Id{}, Name{}, Domain{}, DatasetId{}, Type{};
};
struct assetItem {
  std::string Name{}, MemberType{};
  std::vector<int64_t> Plugins{};
};
struct GroupResponse {
  std::string Id{}, Name{}, Domain{};
};
struct DatasetTarget {
  std::string Value{};
  int64_t PluginNumber = 0;
};
struct DatasetFlag {
  std::string Name{}, Value{};
};
struct datasetResponse {
  std::string Name{};
  std::vector<DatasetFlag> Flags{};
  std::vector<DatasetTarget> Targets{};
};

// Report rows, read by cell position.
struct backupItem {
  std::string domain{}, group{}, client{}, sessionId{}, startDateTime{}, endDateTime{};
  int64_t size = 0, statusCode = 0, errorCode = 0;
  std::string expirationAt{};
  int64_t pluginNumber = 0;
  std::string statusCodeSummary{}, errorCodeSummary{};
};
struct replicationItem {
  std::string client{};
  int64_t pluginNumber = 0;
  std::string wid{}, startDateTime{}, endDateTime{};
  int64_t size = 0;
  std::string statusCodeSummary{}, errorCodeSummary{};
  int64_t statusCode = 0, errorCode = 0;
  std::string sessionId{}, groupId{};
};
struct restoreItem {
  std::string sessionid{}, startTime{}, endTime{};
  int64_t size = 0, statusCode = 0;
};

// Report rows to records: a row with too few cells, a cell of another kind or a number outside 64 bits is an
// error naming the report, the row and the cell; a null cell reads as 0 or "".
utils::Result<backupItem> BackupFromRow(const utils::json::Json& row, size_t index);
utils::Result<replicationItem> ReplicationFromRow(const utils::json::Json& row, size_t index);
utils::Result<restoreItem> RestoreFromRow(const utils::json::Json& row, size_t index);

// What the processors reach the product through.
class Client {
 public:
  virtual ~Client() = default;
  virtual utils::Result<std::vector<assetItem>> GetAssets(const std::string& groupId) = 0;
  virtual utils::Result<datasetResponse> GetDataset(const std::string& datasetId) = 0;
  virtual utils::Result<GroupResponse> GetGroup(const std::string& groupId) = 0;
  virtual utils::Result<std::string> GetJobSessionErrorLogs(const std::string& sessionId) = 0;
  virtual utils::Result<std::string> GetJobSessionLog(const std::string& sessionId) = 0;
  virtual utils::Result<std::pair<std::vector<backupItem>, std::vector<replicationItem>>> GetJobSessions(
      const std::string& start, const std::string& end) = 0;
  virtual utils::Result<std::vector<policyItem>> GetPolicies() = 0;
  virtual utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end) = 0;
};

class AvamarClient : public Client {
 public:
  explicit AvamarClient(Config config);

  utils::Result<std::vector<assetItem>> GetAssets(const std::string& groupId) override;
  utils::Result<datasetResponse> GetDataset(const std::string& datasetId) override;
  utils::Result<GroupResponse> GetGroup(const std::string& groupId) override;
  utils::Result<std::string> GetJobSessionErrorLogs(const std::string& sessionId) override;
  utils::Result<std::string> GetJobSessionLog(const std::string& sessionId) override;
  utils::Result<std::pair<std::vector<backupItem>, std::vector<replicationItem>>> GetJobSessions(
      const std::string& start, const std::string& end) override;
  utils::Result<std::vector<policyItem>> GetPolicies() override;
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end) override;

  // One request with the retry schedule: a reply 400 is returned at once, anything else is tried again.
  utils::Result<std::string> sendRequest(const std::string& method, const std::string& path, const std::string& page,
                                         const Query& query, const std::optional<std::string>& body = std::nullopt);

 private:
  utils::Result<std::string> request(const std::string& method, const std::string& path, const std::string& page,
                                     const Query& query, const std::optional<std::string>& body,
                                     const std::string& token);
  utils::Result<http::Token> generateAccessToken();
  template <typename Item>
  utils::Result<std::vector<Item>> pagedList(const std::string& path, const Query& query);
  // Every report row of a report type, page after page.
  utils::Result<std::vector<utils::json::Json>> getActivityReport(const std::string& activityUrl,
                                                                 const std::string& type, const std::string& start,
                                                                 const std::string& end);

  Config config;
  http::TokenCache tokens;
};

std::shared_ptr<AvamarClient> GetClient(Config config);

// The status table, decoded from its embedded text at the start of every run.
utils::Status LoadStatusCodes();
std::string resolveStatusCode(int64_t code);
inline constexpr int64_t SuccessStatusCode = 30000;

// A whole page-walk bound: no reply can make a walk go on for ever.
inline constexpr size_t MaxPages = 10000;

}  // namespace avamarV19
