/*
 * Puts the conversion of restore rows into evidences behind an abstract class, so that a caller
 * can work with a RestoreProcessor without depending on the class that does it.
 */
#pragma once
// Restore evidences from the restore history.
#include <vector>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"
#include "utils/records.h"

namespace sqlNativeBackupV1 {

class RestoreProcessor {
 public:
  virtual ~RestoreProcessor() = default;
  virtual utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<Restore>& restores) = 0;
};

class PrepareRestoreProcessor : public RestoreProcessor {
 public:
  utils::Result<std::vector<utils::RestoreEvidence>> Process(const std::vector<Restore>& restores) override;
};

}  // namespace sqlNativeBackupV1
