#pragma once
// Restore job rows to restore evidences, with the size read from the job's messages.
#include <cstdint>
#include <string>
#include <vector>

#include "imports/arcServeUDP/arcServeUDPV9/client.h"
#include "utils/error.h"
#include "utils/records.h"

namespace arcServeUDPV9 {

// Bytes of the first "<number> <unit>" in the text (units B, KB, MB, GB, TB, PB in upper case, powers of 1024);
// 0 when there is none. A size beyond the signed 64-bit range fails.
utils::Result<int64_t> getSizeFromLogMessages(const std::string& log);

struct RestoreEvidenceProcessor {
  utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<RestoreSession>& restores) const;
};

}  // namespace arcServeUDPV9
