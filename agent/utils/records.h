#pragma once
// The records importers hand to the agent core, and the words and limits they share.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/json.h"

namespace utils {

inline constexpr const char* JobTypeBackup = "backup";
inline constexpr const char* JobTypeArchive = "archive";
inline constexpr const char* JobTypeReplication = "replication";
inline constexpr const char* JobTypeCopy = "copy";
inline constexpr const char* JobTypeVerify = "verify";
inline constexpr const char* JobTypeRestore = "restore";

inline constexpr const char* JobLevelFull = "full";
inline constexpr const char* JobLevelIncremental = "incremental";
inline constexpr const char* JobLevelDifferential = "differential";
inline constexpr const char* JobLevelTransactional = "transactional";
inline constexpr const char* JobLevelNotDefined = "not_defined";

inline constexpr const char* Crverror = "CRV-ERROR";
inline constexpr int MAX_LOGS = 10;
inline constexpr size_t MAX_LOG_MESSAGE_LENGTH = 2048;
inline constexpr const char* LogSeparator = "|crvnal|";

struct JobSession {
  std::string PolicyName;
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
  std::string Level;
  int64_t ExpirationAt = 0;
  std::string Type;
  std::string Assets;  // compact JSON array of JobSessionAsset
  std::string Logs;    // compact JSON array of JobSessionLog (or empty)
  bool operator==(const JobSession&) const = default;
};

struct JobSessionAsset {
  std::string Name;
};

struct JobSessionLog {
  std::string Date;
  std::string ErrorCode;
  std::string Message;
};

struct Policy {
  std::string PolicyName;
  std::string AssetName;
  bool operator==(const Policy&) const = default;
};

struct RestoreEvidence {
  std::string SessionId;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Status;
  std::string Size;
  bool operator==(const RestoreEvidence&) const = default;
};

// Compact JSON texts in field order, as stored in JobSession::Assets and ::Logs.
std::string AssetsJson(const std::vector<JobSessionAsset>& assets);
std::string LogsJson(const std::vector<JobSessionLog>& logs);

// JSON forms (field order; Go-style member names) for debug data.
void to_json(json::OrderedJson& j, const JobSession& s);
void to_json(json::OrderedJson& j, const Policy& p);
void to_json(json::OrderedJson& j, const RestoreEvidence& r);
void to_json(json::OrderedJson& j, const JobSessionAsset& a);
void to_json(json::OrderedJson& j, const JobSessionLog& l);
// Reading the same forms back (fixtures, kept rows).
Status FromJson(const json::Node& j, JobSession& s);
Status FromJson(const json::Node& j, Policy& p);
Status FromJson(const json::Node& j, RestoreEvidence& r);

}  // namespace utils
