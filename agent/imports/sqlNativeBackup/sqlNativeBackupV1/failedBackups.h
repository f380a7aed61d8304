#pragma once
// Failed backups as SQL Server writes them to its error log.
#include <optional>
#include <string>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"

namespace sqlNativeBackupV1 {

// The database a "BACKUP DATABASE|LOG <name>." line names, or "database name not found in text: %s".
utils::Result<std::string> DatabaseNameFromText(const std::string& text);

// The failed backup an error-log row reports, or none when its text names no database. The row's clock reading
// is taken as a local time in loc.
std::optional<Backup> BackupFromErrorLog(const FailedBackup& row, const std::string& serverName, const utils::Zone& loc);

}  // namespace sqlNativeBackupV1
