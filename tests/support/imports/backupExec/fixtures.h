#pragma once
// One run's worth of Backup Exec catalogue rows for the fake SQL driver, with the records the importer must send.
// Window: 2024-05-01T09:00:00-03:00 .. 2024-05-01T15:50:00-03:00, so the queries carry '2024-05-01 09:00:00' and
// '2024-05-01 15:50:00'. Session ids are uniqueidentifiers as SQL Server sends them (16 bytes, first three groups
// little-endian); times are the Unix seconds the queries compute.
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "support/sql/fake_driver.h"
#include "utils/records.h"

namespace testsupport::backupExec {

inline const std::string kStart = "2024-05-01T09:00:00-03:00";
inline const std::string kEnd = "2024-05-01T15:50:00-03:00";
inline const std::string kQueryStart = "2024-05-01 09:00:00";
inline const std::string kQueryEnd = "2024-05-01 15:50:00";

// Substrings that tell the three queries apart.
inline const std::string kPolicyQuery = "FROM Policy p";
inline const std::string kJobQuery = "jhs.TaskTypeID = 200";
inline const std::string kRestoreQuery = "jhs.TaskTypeID = 600";

// The 16 wire bytes of a uniqueidentifier from SQL Server's display of it ("6F9619FF-8B86-D011-B42D-00C04FC964FF").
inline std::string WireBytes(const std::string& display) {
  std::string hex;
  for (char c : display)
    if (c != '-') hex += c;
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  if (b.size() != 16) return b;
  return std::string{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6]} + b.substr(8);
}

inline const std::vector<std::string> kJobColumns = {"sessionId", "startTime", "endTime", "status",     "size",
                                                     "PolicyName", "assets",   "logs",    "expirationAt", "jobLevel"};
inline const std::vector<std::string> kRestoreColumns = {"sessionId", "startTime", "endTime", "status", "size"};
inline const std::vector<std::string> kPolicyColumns = {"PolicyID", "PolicyName", "assetName"};

// Column types of kJobColumns / kRestoreColumns: the id is a uniqueidentifier, the rest text.
inline std::vector<sqlDrivers::ColumnType> IdTypes(size_t columns) {
  std::vector<sqlDrivers::ColumnType> t(columns, sqlDrivers::ColumnType::Text);
  t[0] = sqlDrivers::ColumnType::GuidMixed;
  return t;
}

inline testsupport::sql::NamedRow JobRow(sqlDrivers::Cell id, sqlDrivers::Cell start, sqlDrivers::Cell end,
                                         sqlDrivers::Cell status, sqlDrivers::Cell size, sqlDrivers::Cell policy,
                                         sqlDrivers::Cell assets, sqlDrivers::Cell logs, sqlDrivers::Cell expiry,
                                         sqlDrivers::Cell level) {
  return {{"sessionId", id},   {"startTime", start}, {"endTime", end},   {"status", status},
          {"size", size},      {"PolicyName", policy}, {"assets", assets}, {"logs", logs},
          {"expirationAt", expiry}, {"jobLevel", level}};
}

inline const std::string kJob1 = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline const std::string kJob2 = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
inline const std::string kJob3 = "11223344-5566-7788-99AA-BBCCDDEEFF00";
inline const std::string kRestore1 = "DEADBEEF-0001-0203-0405-060708090A0B";

// The run's rows: a job that succeeded (its alerts never read), a failed one with two alerts (one holding an
// ampersand as the XML path writes it), one without alerts at a level outside the table; one restore; policies
// with two containers, and one with none.
inline void AddRun(testsupport::sql::FakeDatabase& db) {
  db.On(kPolicyQuery, {.columns = kPolicyColumns,
                       .rows = {{"1", "Daily Servers", "C:"}, {"1", "Daily Servers", "D:"}, {"2", "Weekly", std::nullopt}}});
  db.On(kJobQuery,
        {.columns = kJobColumns,
         .named = {JobRow(WireBytes(kJob1), "1714564800", "1714566600", "19", "1048576", "Daily Servers", "C:||D:",
                          "message::ignored, date::1714566000, errorCode::1", "2345678901", "Full"),
                   JobRow(WireBytes(kJob2), "1714568400", "1714569000", "6", "0", "Daily Servers", "fs&amp;db",
                          "message::Disk full, date::1714568500, errorCode::57||"
                          "message::Media &amp; tape offline, date::1714568600, errorCode::-1",
                          "1714654800", "Incremental"),
                   JobRow(WireBytes(kJob3), "1714572000", "1714572600", "3", "4096", "Weekly", "E:",
                          std::nullopt, "1714658400", "Differential")},
         .types = IdTypes(kJobColumns.size())});
  db.On(kRestoreQuery, {.columns = kRestoreColumns,
                        .rows = {{WireBytes(kRestore1), "1714573000", "1714573300", "19", "2048"}},
                        .types = IdTypes(kRestoreColumns.size())});
}

inline std::vector<utils::JobSession> ExpectedJobSessions() {
  return {
      {"Daily Servers", "19", 1714564800, 1714566600, "1048576", "ff19966f-868b-11d0-b42d-00c04fc964ff", "full",
       2345678901, "backup", R"([{"name":"C:"},{"name":"D:"}])", ""},
      {"Daily Servers", "6", 1714568400, 1714569000, "0", "3d2c1b0a-5f4e-7160-8293-a4b5c6d7e8f9", "incremental",
       1714654800, "backup", utils::AssetsJson({{"fs&amp;db"}}),
       utils::LogsJson({{"1714568500", "57", "Disk full, "}, {"1714568600", "-1", "Media &amp; tape offline, "}})},
      {"Weekly", "3", 1714572000, 1714572600, "4096", "44332211-6655-8877-99aa-bbccddeeff00", "not_defined",
       1714658400, "backup", R"([{"name":"E:"}])", ""},
  };
}

inline std::vector<utils::Policy> ExpectedPolicies() {
  return {{"Daily Servers", "C:"}, {"Daily Servers", "D:"}, {"Weekly", ""}};
}

inline std::vector<utils::RestoreEvidence> ExpectedRestores() {
  return {{"efbeadde-0100-0302-0405-060708090a0b", 1714573000, 1714573300, "19", "2048"}};
}

}  // namespace testsupport::backupExec
