#include "imports/sqlNativeBackup/sqlNativeBackupV1/failedBackups.h"

#include <re2/re2.h>

#include "utils/records.h"

namespace sqlNativeBackupV1 {

namespace {

// The name runs up to the first full stop.
const RE2& DatabasePattern() {
  static const RE2 re(R"(BACKUP (DATABASE|LOG) ([^\.]+)\.)");
  return re;
}

const RE2& KindPattern() {
  static const RE2 re(R"(BACKUP (DATABASE|LOG))");
  return re;
}

}  // namespace

utils::Result<std::string> DatabaseNameFromText(const std::string& text) {
  std::string kind, name;
  if (!RE2::PartialMatch(text, DatabasePattern(), &kind, &name))
    return utils::Failf("database name not found in text: {}", text);
  return name;
}

std::optional<Backup> BackupFromErrorLog(const FailedBackup& row, const std::string& serverName,
                                         const utils::Zone& loc) {
  auto database = DatabaseNameFromText(row.Text);
  if (!database) return std::nullopt;  // not a line about a database backup: skipped by design

  std::string kind;
  RE2::PartialMatch(row.Text, KindPattern(), &kind);

  // The server wrote its own clock reading; the run's zone is the best guess of what that clock shows.
  int64_t at = utils::FromCivilIn(utils::ToCivil(row.LogDate.unix, row.LogDate.zone.OffsetAt(row.LogDate.unix)), loc);

  Backup b;
  b.SessionId = "-1";
  b.ServerName = serverName;
  b.MachineName = serverName;
  b.DatabaseName = *database;
  b.StartTime = at;
  b.EndTime = at;
  b.ExpirationAt = 0;
  b.Type = kind == "LOG" ? "L" : utils::JobLevelNotDefined;
  b.Size = 0;
  b.Status = "failed";
  b.Text = row.Text;
  return b;
}

}  // namespace sqlNativeBackupV1
