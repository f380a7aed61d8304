#pragma once
// The records the policy and session families hand to the run.
#include <cstdint>
#include <string>

namespace oracleBackupV1::types {

// One policy-to-asset pair.
struct PolicyItem {
  std::string PolicyName;
  std::string AssetName;
  bool operator==(const PolicyItem&) const = default;
};

// One job session, fields as the shared JobSession record has them.
struct jobSessionItem {
  std::string PolicyName;
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
  std::string Level;
  int64_t ExpirationAt = 0;
  std::string Type;
  std::string Assets;
  std::string Logs;
  bool operator==(const jobSessionItem&) const = default;
};

}  // namespace oracleBackupV1::types
