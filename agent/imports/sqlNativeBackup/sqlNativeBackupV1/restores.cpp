/*
 * Turns each restore row into one evidence, in the same order. The row's single time serves as
 * start and end, and the status is always "success".
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/restores.h"

#include <string>

namespace sqlNativeBackupV1 {

utils::Result<std::vector<utils::RestoreEvidence>> PrepareRestoreProcessor::Process(
    const std::vector<Restore>& restores) {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(restores.size());
  for (const auto& r : restores)
    out.push_back({r.SessionId, r.RestoreTimestamp, r.RestoreTimestamp, "success", std::to_string(r.Size)});
  return out;
}

}  // namespace sqlNativeBackupV1
