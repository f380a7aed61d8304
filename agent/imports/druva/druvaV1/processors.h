#pragma once
// From the Druva records to the shared ones: policy naming, expiry, logs and assets; unfinished jobs and restores
// go to the running-job store instead.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imports/druva/druvaV1/api/handlers/handlers.h"
#include "imports/druva/druvaV1/api/records.h"
#include "repositories/repositories.h"
#include "utils/logcut.h"
#include "utils/records.h"
#include "utils/times.h"

namespace druvaV1 {

// Messages over 2048 bytes keep their first 2044 bytes and "..."; the JSON writer replaces a split character.
inline constexpr utils::CutRule LogCut{.limit = utils::MAX_LOG_MESSAGE_LENGTH, .cutAtLimit = false,
                                       .keep = utils::MAX_LOG_MESSAGE_LENGTH - 4, .suffix = "...",
                                       .onCharBoundary = false};

// Anything but exactly "Successful".
bool isFailure(const std::string& status);
// [{"name": asset}], also for an empty asset.
std::string convertAssetToJson(const std::string& asset);
// The policy entry of the job's policy id (the last one listed), with the backupset name of the entry that also
// matches its backupset; "Unknown" where nothing matches.
api::Policy getJobPolicy(const api::JobSession& job, const std::vector<api::Policy>& policies);
// The earliest of start + days, + weeks, + calendar months, + calendar years, in the start text's own zone.
utils::Result<int64_t> getRetentionTimestamp(const std::string& startText, const api::Policy& policy);
// One log entry: the error message (cut) or, when it is empty, the status.
std::string convertLogsToJson(const api::JobSession& job, int64_t endTime);

// A finished job as the shared record.
utils::Result<utils::JobSession> ToJobSession(const api::JobSession& job, const std::vector<api::Policy>& policies,
                                              const api::ApiClient& client);
utils::Result<utils::RestoreEvidence> ToRestoreEvidence(const api::Restore& restore, const api::ApiClient& client);

class JobSessionProcessor {
 public:
  JobSessionProcessor(repositories::ToolSetting tool, std::shared_ptr<api::handlers::ApiHandler> apiHandler,
                      std::vector<api::Policy> policies, std::string fromDate, std::string toDate)
      : tool(std::move(tool)), apiHandler(std::move(apiHandler)), policies(std::move(policies)),
        fromDate(std::move(fromDate)), toDate(std::move(toDate)) {}
  utils::Result<std::vector<utils::JobSession>> Process(const std::vector<api::JobSession>& jobs);

 private:
  repositories::ToolSetting tool;
  std::shared_ptr<api::handlers::ApiHandler> apiHandler;
  std::vector<api::Policy> policies;
  std::string fromDate, toDate;
};

class RestoreProcessor {
 public:
  RestoreProcessor(repositories::ToolSetting tool, std::shared_ptr<api::handlers::ApiHandler> apiHandler,
                   std::string fromDate, std::string toDate)
      : tool(std::move(tool)), apiHandler(std::move(apiHandler)), fromDate(std::move(fromDate)),
        toDate(std::move(toDate)) {}
  utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<api::Restore>& restores);

 private:
  repositories::ToolSetting tool;
  std::shared_ptr<api::handlers::ApiHandler> apiHandler;
  std::string fromDate, toDate;
};

class PolicyProcessor {
 public:
  // One shared policy per entry, with the entry's plain name.
  std::vector<utils::Policy> Process(const std::vector<api::Policy>& policies) const;
};

}  // namespace druvaV1
