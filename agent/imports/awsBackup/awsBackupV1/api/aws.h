#pragma once
// The one client of the AWS APIs for a run: endpoint of each service, Signature Version 4 with the connection's
// static credentials and region, the standard retry mode, and one error form for every service. Every request of
// the importer goes through AwsClient::Do.
//
//   api::AwsClient aws(config);
//   auto body = aws.Do(api::RestCall(api::Backup, "ListBackupPlans", "/backup/plans/", {{"nextToken", token}}));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace awsBackupV1 {

// The connection's settings "access_key", "secret_key" and "region".
struct Config {
  std::string AccessKey;
  std::string SecretKey;
  std::string Region;
};

}  // namespace awsBackupV1

namespace awsBackupV1::api {

enum class Protocol { RestJson, Json, Query, EC2 };

struct Service {
  const char* name;            // shown in errors
  const char* endpointPrefix;  // host name part: <prefix>.<region>.amazonaws.com
  const char* signingName;     // service of the credential scope
  const char* envKey;          // AWS_ENDPOINT_URL_<envKey>
  const char* apiVersion;      // Version of query requests
  const char* targetPrefix;    // X-Amz-Target prefix of JSON 1.0 requests
  Protocol protocol;
};

extern const Service Backup, EC2, EFS, RDS, DocDB, Neptune, Kafka, Lambda, DynamoDB, Redshift, ElastiCache, ELBv2;

using Params = std::vector<std::pair<std::string, std::string>>;  // names and plain values, in order

// One operation's request, before signing.
struct Call {
  const Service* service = nullptr;
  std::string operation;
  std::string method = "GET";
  std::string path = "/";  // percent-encoded as sent
  Params query{};          // plain values; encoded when sent
  std::optional<std::string> body{};
  std::string contentType{};
  std::string target{};  // X-Amz-Target
};

// rest-json: method and an encoded path (segments from replies through http::PathSegmentEscape), query pairs.
Call RestCall(const Service& s, std::string operation, std::string path, Params query = {});
// JSON 1.0: POST / with X-Amz-Target "<prefix>.<operation>" and the JSON body.
Call JsonCall(const Service& s, std::string operation, std::string jsonBody);
// query and EC2 protocols: POST / with the form Action, Version and params.
Call QueryCall(const Service& s, std::string operation, const Params& params);

// The percent-encoding of query values and form fields: every byte but A-Z a-z 0-9 - _ . ~ as %XX.
std::string Encode(std::string_view s);

// The base address of a service: AWS_ENDPOINT_URL_<KEY>, else AWS_ENDPOINT_URL, else the regional address.
// Trailing slashes of a configured address are dropped.
std::string Endpoint(const Service& s, const std::string& region);

// What a refused request said: the service's error code and message ("" when the body names none).
struct AwsError {
  std::string code;
  std::string message;
};
AwsError ParseError(const Service& s, const std::string& body, const std::string& errorTypeHeader);

// Codes the standard retry mode tries again (throttling and transient).
bool RetryableCode(const std::string& code);

inline constexpr int MaxAttempts = 3;
inline constexpr std::chrono::milliseconds MaxBackoff{20000};

class AwsClient {
 public:
  explicit AwsClient(Config config) : config_(std::move(config)) {}

  // Sends the call, signed, up to MaxAttempts times for transport failures, 500/502/503/504 and throttling
  // codes, with a jittered back-off in between. A 2xx reply gives its body; anything else an error naming the
  // service, the operation, the status and the service's code and message (status kept in the error).
  utils::Result<std::string> Do(const Call& call) const;

  const Config& config() const { return config_; }

 private:
  Config config_;
};

}  // namespace awsBackupV1::api
