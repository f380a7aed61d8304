#pragma once
// The Data Protector client of one run: the product's REST interface, its scheduler interface and its command
// bridge, all on port 7116 of one host, with a password-grant token renewed once on the first 401 of a run.
// The only code of the importer that talks to the product.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/rest.h"
#include "http/token.h"
#include "utils/error.h"
#include "utils/json.h"

namespace dataProtectorV10 {

using Json = utils::json::Json;
using Node = utils::json::Node;

struct Config {
  std::string Hostname;  // "hostname"
  std::string Username;  // "username"
  std::string Password;  // "password"
};

struct AccessToken {
  std::string AccessToken;
  int64_t ExpiresIn = 0;  // Unix seconds from which a new token is fetched
  std::string RefreshToken;
  int64_t RefreshTokenExpiresIn = 0;
  bool Retried = false;  // a 401 has already renewed the token in this run
};

// Reply records.
struct Session {
  std::string Name, Id, BackupSpecification;
  int64_t Type = 0;
  std::string TypeName;
  int64_t Status = 0;
  std::string StatusName;
  int64_t BackupType = 0;
  std::string BackupTypeName;
  std::string StartTime;
  std::optional<std::string> EndTime;  // absent or null: the session has not ended
};

struct DataProtection {
  int64_t ProtectionType = 0;
  std::string ProtectionTypeName, ProtectionTime;
};
struct SessionObject {
  std::string Client;
  int64_t Size = 0;
  DataProtection DataProtection_;
};

struct SessionMessage {
  std::vector<std::string> Strings;
  std::string Level, Time;
};

struct VirtualHost {
  std::string Name;
  int64_t Type = 0;
  std::string Guid, Path;
};
struct VirtualHosts {
  std::vector<VirtualHost> Host;
};
struct VirtualDataCenter {
  std::string Name, Type, BackupHost, VirtualizationServer;
  VirtualHosts VirtualHosts_;
};
struct SpecificationObject {
  std::string Name, Type, Client, BackupSpecification;
  std::optional<VirtualDataCenter> VirtualDataCenter_;
};
struct SpecificationObjects {
  std::vector<SpecificationObject> Items;
};
struct Specification {
  std::string Type, Name;
  SpecificationObjects Objects;
};
struct ObjectOperation {
  std::string Name, Type, JobType;
};

struct tokenResponse {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
  int64_t RefreshExpiresIn = 0;
};
struct sessionsResponse {
  std::vector<Session> Sessions;
  int64_t TotalCount = 0;
};
struct sessionObjectsResponse {
  std::vector<SessionObject> Objects;
  int64_t TotalCount = 0;
};
struct sessionMessagesResponse {
  int64_t Count = 0;
  std::vector<SessionMessage> Messages;
};
struct backupSpecificationResponse {
  std::vector<Specification> Items;
};
struct objectOperationResponse {
  std::vector<ObjectOperation> Items;
};
struct cliBridgeCommandResult {
  std::vector<std::string> CliOutput;
  std::string Status, Runid;
};
struct cliBridgeCommandResponse {
  cliBridgeCommandResult Result;
};
struct cliBridgeCommandOutput {
  std::vector<std::string> Output;
  std::string Command;
};
struct cliBridgeCommandOutputRunResponse {
  cliBridgeCommandOutput Output;
};

#define DP_RECORD(T) utils::Status FromJson(const Node& j, T& out);
DP_RECORD(Session)
DP_RECORD(DataProtection)
DP_RECORD(SessionObject)
DP_RECORD(SessionMessage)
DP_RECORD(VirtualHost)
DP_RECORD(VirtualHosts)
DP_RECORD(VirtualDataCenter)
DP_RECORD(SpecificationObject)
DP_RECORD(SpecificationObjects)
DP_RECORD(Specification)
DP_RECORD(ObjectOperation)
DP_RECORD(tokenResponse)
DP_RECORD(sessionsResponse)
DP_RECORD(sessionObjectsResponse)
DP_RECORD(sessionMessagesResponse)
DP_RECORD(backupSpecificationResponse)
DP_RECORD(objectOperationResponse)
DP_RECORD(cliBridgeCommandResult)
DP_RECORD(cliBridgeCommandResponse)
DP_RECORD(cliBridgeCommandOutput)
DP_RECORD(cliBridgeCommandOutputRunResponse)
#undef DP_RECORD

// The product's port; fixed, as its command bridge is.
inline constexpr int Port = 7116;
inline constexpr int maxPerPage = 50;
inline constexpr const char* logMessageLevel = "warning";
// Waits after the failed tries of one request.
inline constexpr std::chrono::milliseconds requestBackoffSchedule[] = {
    std::chrono::milliseconds(500), std::chrono::seconds(1),  std::chrono::seconds(2),  std::chrono::seconds(4),
    std::chrono::seconds(8),        std::chrono::seconds(16), std::chrono::seconds(32), std::chrono::seconds(60)};

inline constexpr const char* TokenPath = "/auth/realms/DataProtector/protocol/openid-connect/token";
inline constexpr const char* CleanWorkspacePath = "/dp-rest-cli-bridge/restws/workspace/clean";
inline constexpr const char* BackupSpecPath = "/dp-gui/dp-scheduler-gui/restws/backupspec";
inline constexpr const char* ObjectOpsPath = "/dp-gui/dp-scheduler-gui/restws/objectops";
inline constexpr const char* SessionsPath = "/api/v1/sessions";
inline constexpr const char* CommandPath = "/dp-rest-cli-bridge/restws/command";
inline constexpr const char* OutputPath = "/dp-rest-cli-bridge/restws/output";

// What the processors ask of the product.
class Client {
 public:
  virtual ~Client() = default;
  virtual utils::Status CleanWorkspace() = 0;
  virtual utils::Result<std::pair<std::vector<Specification>, std::vector<ObjectOperation>>> GetPolicies() = 0;
  virtual utils::Result<std::vector<Session>> GetRestoreSessions(const std::string& start, const std::string& end) = 0;
  // An empty Session (no name, no end time) for a session the product does not know.
  virtual utils::Result<Session> GetSession(const std::string& sessionName) = 0;
  virtual utils::Result<std::vector<SessionMessage>> GetSessionMessages(const std::string& sessionName,
                                                                        const std::optional<std::string>& level) = 0;
  virtual utils::Result<std::vector<SessionObject>> GetSessionObjects(const std::string& sessionName) = 0;
  virtual utils::Result<std::vector<std::string>> GetSessionObjectsFromCommand(const std::string& sessionName) = 0;
  virtual utils::Result<std::vector<Session>> GetSessions(const std::string& start, const std::string& end) = 0;
};

using RequestConfig = http::RequestConfig;  // Method, URL (without query), QueryParams, Body, Headers

// One HTTP exchange: canonical headers, form or JSON body, sorted query, 60-second bound, no proxy, verified TLS.
class DataProtectorHttpClient {
 public:
  explicit DataProtectorHttpClient(RequestConfig config) : requestConfig(std::move(config)) {}
  utils::Result<http::Response> Send();

  RequestConfig requestConfig;
};

class DataProtectorClient : public Client {
 public:
  explicit DataProtectorClient(Config config);

  utils::Status CleanWorkspace() override;
  utils::Result<std::pair<std::vector<Specification>, std::vector<ObjectOperation>>> GetPolicies() override;
  utils::Result<std::vector<Session>> GetRestoreSessions(const std::string& start, const std::string& end) override;
  utils::Result<Session> GetSession(const std::string& sessionName) override;
  utils::Result<std::vector<SessionMessage>> GetSessionMessages(const std::string& sessionName,
                                                                const std::optional<std::string>& level) override;
  utils::Result<std::vector<SessionObject>> GetSessionObjects(const std::string& sessionName) override;
  utils::Result<std::vector<std::string>> GetSessionObjectsFromCommand(const std::string& sessionName) override;
  utils::Result<std::vector<Session>> GetSessions(const std::string& start, const std::string& end) override;

  // "https://<Hostname>:7116<path>".
  std::string Address(const std::string& path) const;
  // The reply body of a 200 or 201. Any other status fails carrying that status; *failedBody then holds the body.
  utils::Result<std::string> request(RequestConfig cfg, std::string* failedBody = nullptr);
  // Runs a command through the bridge and returns its output lines.
  utils::Result<std::vector<std::string>> runCommand(const std::string& name, const std::string& options);
  AccessToken Token() const;

 private:
  utils::Result<http::Token> generateAccessToken();
  utils::Result<std::vector<Session>> listSessions(const std::vector<std::string>& typeNames, const std::string& start,
                                                   const std::string& end);
  utils::Result<std::vector<std::string>> readOutput(const std::string& runId);

  Config config;
  AccessToken accessToken;
  http::TokenCache tokens;
};

// A session name as it stands in a path: written as a query component.
std::string EscapedName(const std::string& sessionName);

}  // namespace dataProtectorV10
