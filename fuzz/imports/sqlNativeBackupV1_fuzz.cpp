// Backup-history, error-log and restore rows of the SQL Server native backup importer, through its row handlers
// and processors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../rows.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/failedBackups.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/jobSessions.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/restores.h"
#include "variables/variables.h"

using namespace sqlNativeBackupV1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Result sets in query order: backup sets, server name, the two error-log searches, then restores.
  SqlNativeBackupClient client(std::make_unique<fuzzrows::Driver>(fuzzrows::Parse(input)));
  location = utils::Zone::Fixed(-3 * 3600);
  if (auto backups = client.GetBackups("2024-05-01 08:00:00", "2024-05-01 18:00:00"))
    (void)PrepareJobSessionProcessor().Process(*backups);
  if (auto restores = client.GetRestores("2024-05-01 08:00:00", "2024-05-01 18:00:00"))
    (void)PrepareRestoreProcessor().Process(*restores);
  (void)DatabaseNameFromText(input);
  (void)LevelOf(input);
  variables::LogStack.clear();
  return 0;
}
