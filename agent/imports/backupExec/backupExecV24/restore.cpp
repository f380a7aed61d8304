/*
 * Turns each restoreItem into one RestoreEvidence in input order; nothing is filtered or merged,
 * and an empty list gives an empty one.
 */
#include "imports/backupExec/backupExecV24/restore.h"

namespace backupExecV24 {

std::vector<utils::RestoreEvidence> PrepareRestoreProcessor::ProcessRestores(
    const std::vector<restoreItem>& items) const {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.SessionId, i.StartTime, i.EndTime, i.Status, i.Size});
  return out;
}

}  // namespace backupExecV24
