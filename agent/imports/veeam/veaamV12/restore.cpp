/*
 * Copies restore items one for one, in input order, into evidence records; an empty list gives an
 * empty result.
 */
#include "imports/veeam/veaamV12/restore.h"

namespace veaamV12 {

std::vector<utils::RestoreEvidence> PrepareRestoreProcessor::ProcessRestores(const std::vector<restoreItem>& items) {
  std::vector<utils::RestoreEvidence> out;
  out.reserve(items.size());
  // The positions follow RestoreEvidence, not restoreItem, where Status comes first.
  for (const auto& r : items) out.push_back({r.SessionId, r.StartTime, r.EndTime, r.Status, r.Size});
  return out;
}

}  // namespace veaamV12
