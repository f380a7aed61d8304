/*
 * Checks the pure mapping steps without a database: backup sets to job sessions, error-log lines
 * to failed backups, and restore rows to evidences. The inputs are built by hand, and the
 * failed-backup tests also run a parsed line on through JobSessionFrom to check the two steps
 * together. Times are compared as Unix seconds, with the zone passed in, so the results do not
 * depend on the zone of the machine running the tests.
 */
#include "imports/sqlNativeBackup/sqlNativeBackupV1/jobSessions.h"

#include <gtest/gtest.h>

#include "imports/sqlNativeBackup/sqlNativeBackupV1/failedBackups.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/restores.h"

namespace sqlNativeBackupV1 {
namespace {

// A successful five-minute backup of sales. Only type and expiry vary, so a test that fails on
// another field points at the mapping.
Backup BackupSet(std::string type, int64_t expiry = 0) {
  return {"42", "SQL01", "SQL01", "sales", 1714561200, 1714561500, expiry, std::move(type), 1048576, "success", ""};
}

TEST(SqlNativeJobSessions, LevelExpiryAndEmptyLogsOfBackupSets) {
  struct Case {
    std::string type;
    int64_t expiry;
    std::string level;
  } cases[] = {
      {"D", 0, "full"},
      {"I", 1717243200, "differential"},
      {"L", 0, "transactional"},
      {"F", 0, "not_defined"},  // file backup
      {"d", 0, "not_defined"},  // letters compare exactly
      {"", 0, "not_defined"},
  };
  // Only the level and expiry differ between cases; the other fields are checked each time to show
  // that the type letter does not affect them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto s = JobSessionFrom(BackupSet(c.type, c.expiry));
    EXPECT_EQ(s.Level, c.level);
    EXPECT_EQ(s.ExpirationAt, c.expiry);
    EXPECT_EQ(s.PolicyName, "SQL01\\sales");
    EXPECT_EQ(s.Assets, R"([{"name":"SQL01\\sales"}])");
    EXPECT_EQ(s.Logs, "");  // not "[]"
    EXPECT_EQ(s.Size, "1048576");
    EXPECT_EQ(s.SessionId, "42");
    EXPECT_EQ(s.Status, "success");
    EXPECT_EQ(s.Type, "backup");
    EXPECT_EQ(s.StartTime, 1714561200);
    EXPECT_EQ(s.EndTime, 1714561500);
  }
}

// A log needs both the failed status and a text, so each condition is taken away in turn.
TEST(SqlNativeJobSessions, OnlyFailedBackupsWithTextCarryALogEntry) {
  Backup failed{"-1", "SQL01", "SQL01", "sales", 100, 200, 0, "L", 0, "failed", "BACKUP LOG sales. \"quoted\" <x>"};
  auto s = JobSessionFrom(failed);
  EXPECT_EQ(s.Logs, R"([{"date":"200","error_code":"","message":"BACKUP LOG sales. \"quoted\" \u003cx\u003e"}])");

  failed.Text.clear();
  EXPECT_EQ(JobSessionFrom(failed).Logs, "");

  Backup ok = BackupSet("D");
  // A text alone is not enough: the status is success, so it must be left out.
  ok.Text = "stray text";
  EXPECT_EQ(JobSessionFrom(ok).Logs, "");

  // The size is the full unsigned 64-bit range.
  ok.Size = UINT64_MAX;
  EXPECT_EQ(JobSessionFrom(ok).Size, "18446744073709551615");
}

// Covers which lines are kept and what is read from them. The pattern needs upper-case BACKUP,
// then DATABASE or LOG, then a name closed by a full stop; square brackets around a name are kept
// as part of it.
TEST(SqlNativeFailedBackups, ErrorLogLines) {
  struct Case {
    std::string text;
    bool kept;
    std::string database, type;
  } cases[] = {
      {"BACKUP failed to complete the command BACKUP LOG sales. Check the backup application log.", true, "sales", "L"},
      {"BACKUP failed to complete the command BACKUP DATABASE sales. Check the backup application log.", true, "sales",
       "not_defined"},
      {"BACKUP não concluiu o comando BACKUP DATABASE [Vendas 2024]. Verifique.", true, "[Vendas 2024]", "not_defined"},
      // The name runs to the first full stop.
      {"BACKUP failed to complete the command BACKUP DATABASE sales.archive. Check.", true, "sales", "not_defined"},
      {"Backup failed: the media is write protected.", false, "", ""},
      {"BACKUP failed to complete the command BACKUP LOG sales", false, "", ""},  // no full stop
      {"backup failed to complete the command backup log sales.", false, "", ""},  // case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // With UTC for both the row and the run, the clock reading passes through unchanged, which
    // leaves the text as the thing under test.
    FailedBackup row{{utils::FromCivil({2024, 5, 1, 9, 15, 0}), utils::Zone::UTC()}, "spid55", c.text};
    auto b = BackupFromErrorLog(row, "SQL01", utils::Zone::UTC());
    ASSERT_EQ(b.has_value(), c.kept);
    if (!b) {
      // BackupFromErrorLog drops the reason for skipping a line, so the parser is called directly
      // to check the message.
      auto err = DatabaseNameFromText(c.text);
      ASSERT_FALSE(err);
      EXPECT_EQ(err.error().text(), "database name not found in text: " + c.text);
      continue;
    }
    EXPECT_EQ(b->DatabaseName, c.database);
    EXPECT_EQ(b->Type, c.type);
    EXPECT_EQ(b->SessionId, "-1");
    EXPECT_EQ(b->ServerName, "SQL01");
    EXPECT_EQ(b->MachineName, "SQL01");
    EXPECT_EQ(b->Size, 0u);
    EXPECT_EQ(b->ExpirationAt, 0);
    EXPECT_EQ(b->Status, "failed");
    EXPECT_EQ(b->Text, c.text);
  }

  // Through the job-session mapping: a failed log backup is transactional, with the whole line as its log.
  FailedBackup row{{utils::FromCivil({2024, 5, 1, 9, 15, 0}), utils::Zone::UTC()}, "spid55", cases[0].text};
  auto s = JobSessionFrom(*BackupFromErrorLog(row, "SQL01", utils::Zone::UTC()));
  EXPECT_EQ(s.Level, "transactional");
  EXPECT_EQ(s.Size, "0");
  EXPECT_EQ(s.SessionId, "-1");
  EXPECT_EQ(s.PolicyName, "SQL01\\sales");
  EXPECT_EQ(s.Logs, utils::LogsJson({{std::to_string(s.EndTime), "", cases[0].text}}));
}

// The row's date comes tagged as UTC, but only its clock reading counts: 09:15 read in a zone at
// -03:00 is 12:15Z.
TEST(SqlNativeFailedBackups, LogDateIsALocalTimeOfTheRunZone) {
  // A named zone is needed for the clock change: New York is four hours behind UTC in July and
  // five in January, so 09:00 gives 13:00Z and 14:00Z.
  auto ny = utils::Zone::Named("America/New_York");
  ASSERT_TRUE(ny) << ny.error().text();
  struct Case {
    const char* name;
    utils::Civil reading;
    utils::Zone zone;
    int64_t unix;
  } cases[] = {
      {"utc", {2024, 5, 1, 9, 15, 0}, utils::Zone::UTC(), utils::FromCivil({2024, 5, 1, 9, 15, 0})},
      {"fixed -03:00", {2024, 5, 1, 9, 15, 0}, utils::Zone::Fixed(-3 * 3600), utils::FromCivil({2024, 5, 1, 12, 15, 0})},
      {"summer time", {2024, 7, 1, 9, 0, 0}, *ny, utils::FromCivil({2024, 7, 1, 13, 0, 0})},
      {"winter time", {2024, 1, 15, 9, 0, 0}, *ny, utils::FromCivil({2024, 1, 15, 14, 0, 0})},
      // A reading the clock change skips lands after the change.
      {"skipped hour", {2024, 3, 10, 2, 30, 0}, *ny, utils::FromCivil({2024, 3, 10, 6, 30, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailedBackup row{{utils::FromCivil(c.reading), utils::Zone::UTC()}, "", "BACKUP DATABASE x. failed"};
    auto b = BackupFromErrorLog(row, "S", c.zone);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->StartTime, c.unix);
    EXPECT_EQ(b->EndTime, c.unix);
  }
}

// The history has one time per restore, so the evidence repeats it as start and end. The second
// row shows that a size of zero is sent as "0" and not left empty.
TEST(SqlNativeRestores, BothTimesAreTheRestoreTime) {
  auto out = PrepareRestoreProcessor().Process({{"12", 1714570000, 1048576, "success"}, {"13", 5, 0, "success"}});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], (utils::RestoreEvidence{"12", 1714570000, 1714570000, "success", "1048576"}));
  EXPECT_EQ((*out)[1], (utils::RestoreEvidence{"13", 5, 5, "success", "0"}));
}

}  // namespace
}  // namespace sqlNativeBackupV1
