#pragma once
// Fixture rows of a small product database for the SQL Server tests of the Veeam Backup importer, answered by the
// fake driver: three top-level jobs (a backup job with a local object, a backup copy policy with two workers, a
// backup-to-tape job), their sessions and logs, and two restores.
#include <string>

#include "support/sql/fake_driver.h"

namespace testsupport::veeam {

struct SqlServerRun {
  std::string version = "12";   // "" for no version row
  std::string mainHost = "veeam-main";  // "" for no file-server row
};

// The window of these fixtures: 2024-05-01 10:00:00 to 2024-05-02 10:00:00 in the window's own offset.
inline constexpr const char* kStart = "2024-05-01T10:00:00+02:00";
inline constexpr const char* kEnd = "2024-05-02T10:00:00+02:00";
inline constexpr const char* kStartText = "2024-05-01 10:00:00";
inline constexpr const char* kEndText = "2024-05-02 10:00:00";

void AddSqlServerRun(sql::FakeDatabase& db, const SqlServerRun& run = {});

}  // namespace testsupport::veeam
