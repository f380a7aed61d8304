#pragma once
// The Druva records every workload hands to the run, whatever its family's reply shapes.
#include <cstdint>
#include <string>

namespace druvaV1::api {

struct JobSession {
  std::string Endpoint;  // workload key of the workload that read it
  int64_t JobId = 0;
  int64_t PolicyId = 0;
  int64_t BackupsetId = 0;
  std::string StartTime;  // RFC 3339; may be empty
  std::string EndTime;    // RFC 3339; empty while the job runs
  uint64_t Size = 0;
  std::string Status;
  std::string Asset;
  std::string ErrorCode;
  std::string ErrorMessage;
  bool operator==(const JobSession&) const = default;
};

struct Restore {
  std::string Endpoint;
  int64_t RestoreId = 0;
  std::string StartTime;
  std::string EndTime;
  uint64_t Size = 0;
  std::string Status;
  bool operator==(const Restore&) const = default;
};

struct Retention {
  int64_t Daily = 0;
  int64_t Weekly = 0;
  int64_t Monthly = 0;
  int64_t Yearly = 0;
  bool operator==(const Retention&) const = default;
};

struct Policy {
  int64_t PolicyId = 0;
  std::string PolicyType;
  std::string PolicyName;
  std::string PolicyFullName;
  int64_t BackupsetId = 0;
  std::string BackupsetName;
  std::string AssetName;
  druvaV1::api::Retention Retention;
  bool operator==(const Policy&) const = default;
};

struct Backupset {
  int64_t BackupsetId = 0;
  std::string BackupsetName;
  int64_t PolicyId = 0;
  std::string PolicyName;
  std::string AssetName;
  bool operator==(const Backupset&) const = default;
};

}  // namespace druvaV1::api
