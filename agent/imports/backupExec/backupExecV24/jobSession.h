#pragma once
// Job sessions from the backup job history: levels, assets and alert logs of a row, and the items as records.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imports/backupExec/backupExecV24/client.h"
#include "utils/records.h"

namespace backupExecV24 {

// The final job status of a job that succeeded; its alerts are not read.
inline constexpr int64_t isSuccess = 19;

// "Full" and "Incremental" (exact); any other task definition name is not_defined, with a warning.
std::string getJobLevel(const std::string& name);

// The container names joined by "||" as the JSON array of assets, one per piece, as they are.
utils::Result<std::string> parseAsserts(const std::string& assets);

// The alert lines joined by "||" as the JSON array of log entries; the empty text for a job that succeeded.
utils::Result<std::string> parseLogs(const std::string& logs, int64_t status);

// The 16 bytes of a uniqueidentifier as received, written in order as the lower-case UUID text:
// "failed to parse SessionId as UUID: <reason>" for any other length.
utils::Result<std::string> sessionIdOf(std::string_view bytes);

class PrepareJobSessionProcessor {
 public:
  std::vector<utils::JobSession> ProcessJobSessions(const std::vector<jobSessionItem>& items) const;
};

}  // namespace backupExecV24
