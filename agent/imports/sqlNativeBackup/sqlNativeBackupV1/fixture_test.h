/*
 * Feeds the fake SQL driver the rows of a run and keeps beside them the records that must come
 * out. AddRun registers answers for the restore, backup set, server name and both error-log
 * queries, while AddQuietErrorLog registers just the two error-log searches, without rows.
 * ExpectedJobSessions and ExpectedRestores are written by hand from the rows in AddRun, so a
 * change to a row there needs the same change here. The server-name and error-log answers are
 * keyed by the exact query text, so they must follow the importer's wording to the letter.
 */
#pragma once
// One run's worth of msdb and error-log rows for the fake SQL driver, with the records the importer must send.
// Window: 2024-05-01T08:00:00-03:00 .. 2024-05-01T18:00:00-03:00 in the zone -03:00, so the queries carry
// '2024-05-01 08:00:00' and '2024-05-01 18:00:00'. Error-log clock readings are local times of that zone.
#include <string>
#include <vector>

#include "support/sql/fake_driver.h"
#include "utils/records.h"
#include "utils/times.h"

namespace sqlNativeBackupV1::testdata {

// The window appears twice: here with its offset, and below as the quoted local readings that a
// query holds.
inline const std::string kStart = "2024-05-01T08:00:00-03:00";
inline const std::string kEnd = "2024-05-01T18:00:00-03:00";
inline utils::Zone Zone() { return utils::Zone::Fixed(-3 * 3600); }
inline const std::string kQueryStart = "'2024-05-01 08:00:00'";
inline const std::string kQueryEnd = "'2024-05-01 18:00:00'";

inline const std::vector<std::string> kBackupColumns = {
    "backup_set_id", "server_name", "machine_name", "database_name", "start_timestamp",
    "finish_timestamp", "expiration_timestamp", "type", "backup_size"};
inline const std::vector<std::string> kErrorLogColumns = {"LogDate", "ProcessInfo", "Text"};
inline const std::vector<std::string> kRestoreColumns = {"restore_history_id", "restore_timestamp", "backup_size"};

// The name pattern passes over the opening "BACKUP failed" and matches "BACKUP LOG sales.", which
// gives the database sales and the type L.
inline const std::string kLogLine =
    "BACKUP failed to complete the command BACKUP LOG sales. Check the backup application log for detailed messages.";
// Gives hr; a BACKUP DATABASE line does not tell full from differential, so its level is expected
// as not_defined.
inline const std::string kLogLinePt = "BACKUP não concluiu o comando BACKUP DATABASE hr. Verifique o log do aplicativo.";

// The texts the parser cannot take, written out whole as SQL Server receives them.
inline const std::string kServerNameText = "SELECT @@SERVERNAME;";
// The search is an N'...' literal, which keeps the ã of the Portuguese text. Nothing is escaped,
// so the arguments must hold no single quote.
inline std::string ErrorLogText(const std::string& search, const std::string& start = "2024-05-01 08:00:00",
                                const std::string& end = "2024-05-01 18:00:00") {
  return "SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'" + search + "', null, '" + start + "', '" + end + "';";
}
inline const std::string kFailedSearch = "Backup failed";
inline const std::string kFailedSearchPt = "Backup não conclui";

// Both error-log searches answered with no rows.
inline void AddQuietErrorLog(testsupport::sql::FakeDatabase& db, const std::string& start = "2024-05-01 08:00:00",
                             const std::string& end = "2024-05-01 18:00:00") {
  // The columns are given even without rows, so the answer is an empty result set that still has
  // its headings.
  for (const auto& search : {kFailedSearch, kFailedSearchPt})
    db.OnExact(ErrorLogText(search, start, end), {.columns = kErrorLogColumns});
}

// Rows as SQL Server returns them, by column name. Fixtures in matching order: the restore query also names
// msdb.dbo.backupset, so it comes first.
inline void AddRun(testsupport::sql::FakeDatabase& db, const std::string& start = "2024-05-01 08:00:00",
                   const std::string& end = "2024-05-01 18:00:00") {
  // The start and end arguments only change the error-log texts to be matched; the rows keep their
  // times whatever window is passed.
  db.On("msdb.dbo.restorehistory",
        {.named = {{{"restore_history_id", "12"}, {"restore_timestamp", "1714570000"}, {"backup_size", "1048576"}}}});
  // Here start is a set's own time, in Unix seconds as text; it hides the window start of AddRun.
  auto backup = [](const char* id, const char* machine, const char* database, const char* start, const char* finish,
                   const char* expires, const char* type, const char* size) {
    return testsupport::sql::NamedRow{{"backup_set_id", id},         {"server_name", "SQL01"},
                                      {"machine_name", machine},     {"database_name", database},
                                      {"start_timestamp", start},    {"finish_timestamp", finish},
                                      {"expiration_timestamp", expires}, {"type", type},
                                      {"backup_size", size}};
  };
  // 1714561200 is 08:00 at -03:00, the first second of the window. The third set ran on NODE2, yet
  // its session is SQL01\hr, because the name is built from the server and not the machine.
  db.On("msdb.dbo.backupset",
        {.named = {backup("7001", "SQL01", "sales", "1714561200", "1714561500", "0", "D", "1048576"),
                   backup("7002", "SQL01", "sales", "1714564800", "1714564830", "1717243200", "L", "2048"),
                   backup("7003", "NODE2", "hr", "1714566000", "1714566100", "0", "I", "4096")}});
  // SELECT @@SERVERNAME returns a column without a name, hence the empty heading.
  db.OnExact(kServerNameText, {.columns = {""}, .rows = {{"SQL01"}}});
  // The second row names no database and so gives no session: three sets and three log rows make
  // five sessions.
  db.OnExact(ErrorLogText(kFailedSearch, start, end),
             {.columns = kErrorLogColumns,
              .rows = {{"2024-05-01 09:15:00.120", "spid55", kLogLine},
                       {"2024-05-01 09:20:00", "Backup", "Backup failed: media is write protected"}}});
  db.OnExact(ErrorLogText(kFailedSearchPt, start, end),
             {.columns = kErrorLogColumns, .rows = {{"2024-05-01 10:00:00", "spid60", kLogLinePt}}});
}

inline std::string LogsOf(int64_t date, const std::string& message) {
  return utils::LogsJson({{std::to_string(date), "", message}});
}

// 09:15 and 10:00 at -03:00 are 12:15Z and 13:00Z.
inline std::vector<utils::JobSession> ExpectedJobSessions() {
  // In a raw string both backslashes stay, which is the JSON escape of the single one in
  // SQL01\sales.
  const std::string sales = R"([{"name":"SQL01\\sales"}])", hr = R"([{"name":"SQL01\\hr"}])";
  return {
      {"SQL01\\sales", "success", 1714561200, 1714561500, "1048576", "7001", "full", 0, "backup", sales, ""},
      {"SQL01\\sales", "success", 1714564800, 1714564830, "2048", "7002", "transactional", 1717243200, "backup", sales, ""},
      {"SQL01\\hr", "success", 1714566000, 1714566100, "4096", "7003", "differential", 0, "backup", hr, ""},
      {"SQL01\\sales", "failed", 1714565700, 1714565700, "0", "-1", "transactional", 0, "backup", sales,
       LogsOf(1714565700, kLogLine)},
      {"SQL01\\hr", "failed", 1714568400, 1714568400, "0", "-1", "not_defined", 0, "backup", hr,
       LogsOf(1714568400, kLogLinePt)},
  };
}

inline std::vector<utils::RestoreEvidence> ExpectedRestores() {
  return {{"12", 1714570000, 1714570000, "success", "1048576"}};
}

}  // namespace sqlNativeBackupV1::testdata
