#pragma once
// All reading of SQL Server's backup history (msdb) and error log, through the SQL Server catalogue driver.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "utils/error.h"
#include "utils/times.h"

namespace sqlNativeBackupV1 {

// The connection values handed to the driver.
struct Config {
  std::string DatabaseInstance;
  std::string DatabaseHost;
  int64_t DatabasePort = 0;
  std::string DatabaseName;
  bool UseWindowsAuth = false;
  std::string Username;
  std::string Password;
};
sqlDrivers::Fields ConfigFields(const Config& c);

// One backup set, or one failed backup found in the error log.
struct Backup {
  std::string SessionId;
  std::string ServerName;
  std::string MachineName;
  std::string DatabaseName;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  int64_t ExpirationAt = 0;
  std::string Type;  // the backup set's one-letter type, or a level word for a failed backup
  uint64_t Size = 0;
  std::string Status;  // "success" or "failed"
  std::string Text;    // the error-log line of a failed backup
  bool operator==(const Backup&) const = default;
};

// One error-log row.
struct FailedBackup {
  utils::ZonedTime LogDate;  // the server's clock reading, held as if it were UTC
  std::string ProcessInfo;
  std::string Text;
};

struct Restore {
  std::string SessionId;
  int64_t RestoreTimestamp = 0;
  uint64_t Size = 0;
  std::string Status;
  bool operator==(const Restore&) const = default;
};

// The run's time zone, set by Execute; error-log times are read as local times in it.
inline utils::Zone location;

class Client {
 public:
  virtual ~Client() = default;
  // Backup sets finished within [start, end], then the failed backups of the error log in that range.
  // start and end are in the query form "2024-05-01 08:00:00".
  virtual utils::Result<std::vector<Backup>> GetBackups(const std::string& start, const std::string& end) = 0;
  virtual utils::Result<std::vector<Restore>> GetRestores(const std::string& start, const std::string& end) = 0;
};

class SqlNativeBackupClient : public Client {
 public:
  explicit SqlNativeBackupClient(std::unique_ptr<sqlDrivers::SQLDriver> sqlClient) : sqlClient(std::move(sqlClient)) {}
  utils::Result<std::vector<Backup>> GetBackups(const std::string& start, const std::string& end) override;
  utils::Result<std::vector<Restore>> GetRestores(const std::string& start, const std::string& end) override;

 private:
  utils::Result<std::vector<FailedBackup>> searchErrorLog(const std::string& query, const std::string& search);
  std::unique_ptr<sqlDrivers::SQLDriver> sqlClient;
};

// Builds and connects the "mssql" driver; its error is returned as it is.
utils::Result<std::unique_ptr<Client>> GetClient(const Config& config);

// The query texts. Window bounds enter only as SQL Server string literals; times are converted with the one
// epoch-seconds form of the drivers (sqlDrivers::MSSQLEpochSeconds).
std::string BackupHistoryQuery(const std::string& start, const std::string& end);
inline constexpr const char* ServerNameQuery = "SELECT @@SERVERNAME;";
// The two error-log searches, in the order they run.
inline constexpr const char* ErrorLogSearches[] = {"Backup failed", "Backup não conclui"};
std::string ErrorLogQuery(const std::string& search, const std::string& start, const std::string& end);
std::string RestoreQuery(const std::string& start, const std::string& end);

}  // namespace sqlNativeBackupV1
