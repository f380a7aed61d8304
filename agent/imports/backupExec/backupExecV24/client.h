#pragma once
// All reading of the Backup Exec catalogue database on SQL Server: three fixed queries through the SQL Server
// catalogue driver, one item per row.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "utils/error.h"

namespace backupExecV24 {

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

struct policyItem {
  std::string PolicyName;
  std::string AssetName;
  bool operator==(const policyItem&) const = default;
};

struct jobSessionItem {
  std::string PolicyName;
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
  std::string Level;
  int64_t ExpirationAt = 0;
  std::string Type;
  std::string Assets;
  std::string Logs;
  bool operator==(const jobSessionItem&) const = default;
};

struct restoreItem {
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
  bool operator==(const restoreItem&) const = default;
};

// The connected driver of the current run: set by Setup, used by the three queries. Runs never overlap; each
// run replaces it (and so releases the previous run's connection).
inline std::unique_ptr<sqlDrivers::SQLDriver> sqlClient;

class BackupExecClient {
 public:
  explicit BackupExecClient(Config config) : config(std::move(config)) {}
  // Gets the "mssql" driver, sets it up with config and connects it; each failure is wrapped.
  utils::Status Setup();
  utils::Result<std::vector<policyItem>> GetPolicies();
  // start and end are window bounds as convertDateToApiFormat writes them.
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& start, const std::string& end);
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end);

  Config config;
};

std::unique_ptr<BackupExecClient> GetClient(const Config& config);

// The query texts. Window bounds enter only as SQL Server string literals; times are converted with the one
// 64-bit epoch-seconds form of the drivers (sqlDrivers::MSSQLEpochSeconds).
std::string PolicyQuery();
std::string JobSessionQuery(const std::string& start, const std::string& end);
std::string RestoreQuery(const std::string& start, const std::string& end);

// Row readers for the current row of each query's cursor.
utils::Result<policyItem> ReadPolicyRow(const sqlDrivers::Rows& rows);
utils::Result<jobSessionItem> ReadJobSessionRow(const sqlDrivers::Rows& rows);
utils::Result<restoreItem> ReadRestoreRow(const sqlDrivers::Rows& rows);

}  // namespace backupExecV24
