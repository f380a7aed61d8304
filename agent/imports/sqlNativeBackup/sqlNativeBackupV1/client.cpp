/*
 * Reads a time window of SQL Server's backup and restore history plus its error log, and turns the
 * rows into Backup and Restore records. GetClient connects the driver and gives it to the client,
 * whose two reading methods pass a query text and a row callback to it. GetBackups runs the
 * history query, then the server name, then the error-log searches, because a failed backup found
 * in the log is built with that name. The first error ends a call and the rows read so far are
 * dropped. Log times depend on the shared variable location, which must be set before GetBackups.
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/client.h"

#include <fmt/format.h>

#include "enums/enums.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/failedBackups.h"
#include "sqlDrivers/literals.h"
#include "sqlDrivers/setup.h"

namespace sqlNativeBackupV1 {

namespace {

// A row that cannot be read: the cause names the column, this names the row.
utils::Error RowError(const utils::Error& cause, const std::string& row) {
  // The cause's text is repeated in the message, so one text names both row and column: "reading
  // backup set 7002: ..." followed by what was wrong with "backup_size".
  return utils::WrapErr(utils::Error(fmt::format("reading {}: {}", row, cause.text()), cause));
}

// The id of the current row for error texts: column 0 as it came, or NULL.
std::string RowId(const sqlDrivers::Rows& rows) {
  // Reads column 0 again after a failed Scan. The outer check covers a failed read, the inner one
  // a NULL; both give "NULL", so building an error text cannot itself fail.
  auto id = rows.NullString(0);
  return id && *id ? **id : "NULL";
}

}  // namespace

// A member added to Config must be added here too, or it is absent from the record.
sqlDrivers::Fields ConfigFields(const Config& c) {
  return {{"DatabaseInstance", c.DatabaseInstance}, {"DatabaseHost", c.DatabaseHost},
          {"DatabasePort", c.DatabasePort},         {"DatabaseName", c.DatabaseName},
          {"UseWindowsAuth", c.UseWindowsAuth},     {"Username", c.Username},
          {"Password", c.Password}};
}

// The column order must match the Scan in GetBackups. The window tests the finish date, so a
// backup that began before start but ended inside the window is included. A NULL expiration
// becomes 0, since Scan rejects NULL for a number.
std::string BackupHistoryQuery(const std::string& start, const std::string& end) {
  // The session language decides how a datetime literal is read: under a day-first language
  // '2024-05-01' would mean 5 January.
  return fmt::format(
      "SET LANGUAGE English; "
      "SELECT bs.backup_set_id, bs.server_name, bs.machine_name, bs.database_name, "
      "{} AS start_timestamp, "
      "{} AS finish_timestamp, "
      "CASE WHEN bs.expiration_date IS NULL THEN CAST(0 AS BIGINT) ELSE {} END AS expiration_timestamp, "
      "bs.type, bs.backup_size "
      "FROM msdb.dbo.backupset bs "
      "WHERE bs.backup_finish_date >= {} AND bs.backup_finish_date <= {};",
      sqlDrivers::MSSQLEpochSeconds("bs.backup_start_date"), sqlDrivers::MSSQLEpochSeconds("bs.backup_finish_date"),
      sqlDrivers::MSSQLEpochSeconds("bs.expiration_date"), sqlDrivers::MSSQLLiteral(start), sqlDrivers::MSSQLLiteral(end));
}

// Arguments 0 and 1 select the current log and the SQL Server log, not the Agent's. The N prefix
// keeps the "ã" of the second search text intact, and null leaves the second search string unused.
std::string ErrorLogQuery(const std::string& search, const std::string& start, const std::string& end) {
  return fmt::format("SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N{}, null, {}, {};",
                     sqlDrivers::MSSQLLiteral(search), sqlDrivers::MSSQLLiteral(start), sqlDrivers::MSSQLLiteral(end));
}

// The size comes from the joined backup set, so a restore whose set is no longer in msdb yields no
// row.
std::string RestoreQuery(const std::string& start, const std::string& end) {
  return fmt::format(
      "SET LANGUAGE English; "
      "SELECT rh.restore_history_id, {} AS restore_timestamp, bs.backup_size "
      "FROM msdb.dbo.restorehistory rh "
      "INNER JOIN msdb.dbo.backupset bs ON rh.backup_set_id = bs.backup_set_id "
      "WHERE rh.restore_date >= {} AND rh.restore_date <= {};",
      sqlDrivers::MSSQLEpochSeconds("rh.restore_date"), sqlDrivers::MSSQLLiteral(start), sqlDrivers::MSSQLLiteral(end));
}

utils::Result<std::unique_ptr<Client>> GetClient(const Config& config) {
  auto driver = sqlDrivers::Build(enums::SQLDrivers.MSSQL, config);
  if (!driver) return utils::Fail(driver.error());
  // The pointer is converted to the base type here so that Result needs just one further
  // conversion.
  return std::unique_ptr<Client>(std::make_unique<SqlNativeBackupClient>(std::move(*driver)));
}

utils::Result<std::vector<Backup>> SqlNativeBackupClient::GetBackups(const std::string& start,
                                                                    const std::string& end) {
  std::vector<Backup> backups;
  auto st = sqlClient->Query(BackupHistoryQuery(start, end), [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      Backup b;
      int64_t id = 0;
      if (auto r = rows.Scan(id, b.ServerName, b.MachineName, b.DatabaseName, b.StartTime, b.EndTime,
                             b.ExpirationAt, b.Type, b.Size);
          !r)
        return utils::Fail(RowError(r.error(), "backup set " + RowId(rows)));
      // The id is scanned as a number, so a NULL or non-numeric id is an error and not an empty
      // SessionId.
      b.SessionId = std::to_string(id);
      // SQL Server writes a backupset row for a completed backup, so failures have to come from
      // the error log below.
      b.Status = "success";
      backups.push_back(std::move(b));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());

  std::string serverName;
  st = sqlClient->Query(ServerNameQuery, [&](sqlDrivers::Rows& rows) -> utils::Status {
    // The emptiness test comes first, so no further row is fetched once a name is found: NULL, "",
    // "SQL02", "SQL03" gives "SQL02".
    while (serverName.empty() && rows.Next()) {
      // @@SERVERNAME is NULL on a server renamed without sp_addserver: that reads as empty.
      auto name = rows.NullString(0);
      if (!name) return utils::Fail(RowError(name.error(), "server name"));
      if (*name) serverName = **name;
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());

  // A row from which BackupFromErrorLog makes no backup is skipped without an error, while a
  // failed search ends the whole call.
  for (const char* search : ErrorLogSearches) {
    auto found = searchErrorLog(ErrorLogQuery(search, start, end), search);
    if (!found) return utils::Fail(found.error());
    for (const auto& row : *found)
      if (auto b = BackupFromErrorLog(row, serverName, location)) backups.push_back(std::move(*b));
  }
  return backups;
}

// Collects the rows before any is interpreted, so the query has ended when GetBackups parses them.
// The search text serves just the error message.
utils::Result<std::vector<FailedBackup>> SqlNativeBackupClient::searchErrorLog(const std::string& query,
                                                                              const std::string& search) {
  std::vector<FailedBackup> found;
  auto st = sqlClient->Query(query, [&](sqlDrivers::Rows& rows) -> utils::Status {
    // Log rows carry no id, so they are counted from 1 to name the unreadable one.
    for (int n = 1; rows.Next(); ++n) {
      FailedBackup f;
      if (auto r = rows.Scan(f.LogDate, f.ProcessInfo, f.Text); !r)
        return utils::Fail(RowError(r.error(), fmt::format("error-log row {} of the search \"{}\"", n, search)));
      found.push_back(std::move(f));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return found;
}

utils::Result<std::vector<Restore>> SqlNativeBackupClient::GetRestores(const std::string& start,
                                                                      const std::string& end) {
  std::vector<Restore> restores;
  auto st = sqlClient->Query(RestoreQuery(start, end), [&](sqlDrivers::Rows& rows) -> utils::Status {
    while (rows.Next()) {
      Restore r;
      int64_t id = 0;
      // Scan fills the variables in the column order of RestoreQuery.
      if (auto s = rows.Scan(id, r.RestoreTimestamp, r.Size); !s)
        return utils::Fail(RowError(s.error(), "restore history " + RowId(rows)));
      r.SessionId = std::to_string(id);
      r.Status = "success";
      restores.push_back(std::move(r));
    }
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return restores;
}

}  // namespace sqlNativeBackupV1
