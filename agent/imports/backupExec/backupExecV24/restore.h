#pragma once
// Restore evidences from the restore job history.
#include <vector>

#include "imports/backupExec/backupExecV24/client.h"
#include "utils/records.h"

namespace backupExecV24 {

class PrepareRestoreProcessor {
 public:
  std::vector<utils::RestoreEvidence> ProcessRestores(const std::vector<restoreItem>& items) const;
};

}  // namespace backupExecV24
