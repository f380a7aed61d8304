#pragma once
// Job rows to job sessions: expiry from the plan's retention, one asset per row, the job's log lines.
#include <cstdint>
#include <string>
#include <vector>

#include "imports/arcServeUDP/arcServeUDPV9/client.h"
#include "utils/error.h"
#include "utils/records.h"

namespace arcServeUDPV9 {

// The layout of CONVERT style 126 ("2024-03-01T08:00:00", a fraction of a second allowed and dropped).
inline constexpr const char* kISOLayout = "%Y-%m-%dT%H:%M:%S";

// A style-126 UTC text as Unix seconds.
utils::Result<int64_t> convertApiDateToTimestamp(const std::string& text);

// The retention count of the schedule the flag names (1 day, 2 week, 4 month, otherwise the backup
// configuration) in the plan XML; 0 when there is none. A count beyond 64 bits fails.
utils::Result<int64_t> getRetentionDaysFromXML(int64_t retentionFlag, const std::string& policyXML);

// [{"name": client}], also for an empty client.
utils::Result<std::string> resolveAssets(const std::string& client);

// The first nine pieces of an aggregated log text as a JSON array of log entries; "" for an empty text. A bad
// time or severity fails; the caller names the job and wraps.
utils::Result<std::string> resolveLogs(const std::string& logs);

struct JobSessionProcessor {
  // In row order; the first failure ends the processing.
  utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Session>& sessions) const;
};

}  // namespace arcServeUDPV9
