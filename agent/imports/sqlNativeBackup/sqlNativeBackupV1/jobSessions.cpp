/*
 * Maps backups, whether read from msdb or built from an error-log line, to job sessions, one for
 * one and in the same order. Process hands each to JobSessionFrom, which names the session
 * server\database and gets its level from LevelOf.
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/jobSessions.h"

namespace sqlNativeBackupV1 {

std::string LevelOf(const std::string& type) {
  if (type == "D") return utils::JobLevelFull;
  if (type == "I") return utils::JobLevelDifferential;
  if (type == "L") return utils::JobLevelTransactional;
  // A failed BACKUP DATABASE already carries the not_defined word as its type and comes out
  // unchanged here.
  return utils::JobLevelNotDefined;
}

utils::JobSession JobSessionFrom(const Backup& b) {
  std::string name = b.ServerName + "\\" + b.DatabaseName;
  utils::JobSession s;
  s.PolicyName = name;
  s.Status = b.Status;
  s.StartTime = b.StartTime;
  s.EndTime = b.EndTime;
  s.Size = std::to_string(b.Size);
  s.SessionId = b.SessionId;
  s.Level = LevelOf(b.Type);
  s.ExpirationAt = b.ExpirationAt;
  s.Type = utils::JobTypeBackup;
  s.Assets = utils::AssetsJson({{name}});
  // Successful backups carry no log at all: the empty text, not an empty array.
  if (b.Status == "failed" && !b.Text.empty())
    s.Logs = utils::LogsJson({{std::to_string(b.EndTime), "", b.Text}});
  return s;
}

utils::Result<std::vector<utils::JobSession>> PrepareJobSessionProcessor::Process(const std::vector<Backup>& backups) {
  std::vector<utils::JobSession> sessions;
  sessions.reserve(backups.size());
  for (const auto& b : backups) sessions.push_back(JobSessionFrom(b));
  return sessions;
}

}  // namespace sqlNativeBackupV1
