#pragma once
// Finished backup jobs as job session records: one per parent job, with its family's size, its retention
// expiry and, for a failed job, the error logs of its family.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imports/netBackup/netBackupV104/jobs.h"
#include "utils/records.h"

namespace netBackupV104 {

struct retentionLevel {
  std::string Id;  // the level number as text
  int64_t RetentionPeriodInSeconds = 0;
};
struct retentionLevelsResponse {
  std::vector<retentionLevel> Data;
};

// "data": {"attributes": {...}} of one job.
struct jobSessionDetail {
  std::string PolicyName;
  int64_t Status = 0;
  std::string StartTime;
  std::string EndTime;
  uint64_t SessionId = 0;     // "jobId"
  std::string Level;          // "scheduleType"
  uint64_t ExpirationAt = 0;  // "retentionLevel"
  std::string Type;           // "jobType"
  std::string Asset;          // "clientName"
};
struct jobSessionDetailResponse {
  std::string Id;
  jobSessionDetail Attributes;
};

utils::Status FromJson(const utils::json::Node& j, retentionLevel& r);
utils::Status FromJson(const utils::json::Node& j, retentionLevelsResponse& r);
utils::Status FromJson(const utils::json::Node& j, jobSessionDetail& d);
utils::Status FromJson(const utils::json::Node& j, jobSessionDetailResponse& r);

// One parent job as its task builds it.
struct jobSessionResponse {
  std::string PolicyName;
  int64_t Status = 0;
  std::string StartTime;
  std::string EndTime;
  uint64_t Size = 0;  // kilobytes of the family
  uint64_t SessionId = 0;
  std::string Level;  // the schedule type
  int64_t ExpirationAt = 0;  // retention seconds
  std::string Type;   // the product's job type
  std::string Assets;
  std::string Logs;
};
// The record's JSON form, named in the unknown-type warning.
std::string ToJsonText(const jobSessionResponse& r);

// GET "/admin/jobs/<id>" of one job.
utils::Result<jobSessionDetailResponse> fetchJobDetail(NetBackupClient& client, const std::string& id);

jobSessionResponse createJobSessionResponse(uint64_t kilobytes, const jobSessionDetail& d);
void setRetentionPeriod(jobSessionResponse& r, const retentionLevelsResponse& levels, const jobSessionDetail& d);

// Severity error, warning or critical (any letter case) of every try, in order; entries whose time does not
// parse are passed over.
std::vector<utils::JobSessionLog> extractErrorLogs(const tryLogsResponse& tries);
utils::Result<utils::JobSessionLog> createLogEntry(const std::string& message, const std::string& severity,
                                                   const std::string& timestamp);
// The first ten entries as the record's logs, or the fixed "Unknown" entry dated now when there are none.
void setJobLogs(jobSessionResponse& r, std::vector<utils::JobSessionLog> entries);
// Logs of a failed job over its family: stored try-logs where a merged child has them, else fetched; a fetch
// that fails or does not decode costs that job its entries.
void processFailedJob(NetBackupClient& client, jobSessionResponse& r, const RelationMap& relations);

// A time of the product: "2006-01-02T15:04:05.000Z", milliseconds required.
utils::Result<int64_t> ParseApiTime(const std::string& text);

// Type word (the product's text, with a warning, when unmapped), level word (warning once per unmapped
// schedule type), and the job types that are read but not reported.
std::string getJobType(const jobSessionResponse& r);
std::string getJobLevel(const std::string& scheduleType);
bool isValidJobType(const std::string& jobType);

// The records of the finished tasks, on the run's thread (it logs).
utils::Result<std::vector<utils::JobSession>> ConvertJobSessions(const std::vector<jobSessionResponse>& responses);

// The job step: retention levels, the job list, orphans (with their try-logs) into run.JobSessionChildren,
// stored children merged, one record per parent job.
utils::Result<std::vector<utils::JobSession>> GetJobSessions(NetBackupClient& client, const std::string& windowStart,
                                                             RunState& run);

}  // namespace netBackupV104
