#pragma once
// Job sessions from backup sets and failed backups.
#include <string>
#include <vector>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"
#include "utils/records.h"

namespace sqlNativeBackupV1 {

class JobSessionProcessor {
 public:
  virtual ~JobSessionProcessor() = default;
  virtual utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Backup>& backups) = 0;
};

class PrepareJobSessionProcessor : public JobSessionProcessor {
 public:
  utils::Result<std::vector<utils::JobSession>> Process(const std::vector<Backup>& backups) override;
};

// The level word of a backup set's type letter (D, I, L); anything else is not_defined.
std::string LevelOf(const std::string& type);

utils::JobSession JobSessionFrom(const Backup& b);

}  // namespace sqlNativeBackupV1
