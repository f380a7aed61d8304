#pragma once
// All reading of the Arcserve UDP console database (SQL Server): plans with their machines, backup-type jobs and
// restore jobs of one window, through the SQL Server catalogue driver.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "utils/error.h"
#include "utils/records.h"

namespace arcServeUDPV9 {

// The connection values handed to the driver, which reads them by name.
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

// One row of the job query: one job on one protected machine.
struct Session {
  std::string SessionId;
  std::string PolicyName;
  std::string StartTime;  // CONVERT style 126, UTC
  std::string EndTime;
  int64_t Status = 0;
  int64_t Size = 0;
  int64_t Type = 0;
  int64_t Level = 0;
  std::string Client;
  std::string Logs;  // "time_severity_message" lines joined by utils::LogSeparator
  std::string PolicyXML;
  int64_t RetentionFlag = 0;
  bool operator==(const Session&) const = default;
};

// One row of the restore query.
struct RestoreSession {
  std::string SessionId;
  std::string StartTime;
  std::string EndTime;
  int64_t Status = 0;
  std::string Log;  // the job's messages joined by utils::LogSeparator
  bool operator==(const RestoreSession&) const = default;
};

// The connected driver of the current run; Setup replaces it.
inline std::unique_ptr<sqlDrivers::SQLDriver> sqlClient;

class ArcServeUDPClient {
 public:
  explicit ArcServeUDPClient(Config config) : config(std::move(config)) {}
  // Gets the "mssql" driver, configures and connects it, and puts it in sqlClient; each failure is wrapped.
  utils::Status Setup();
  utils::Result<std::vector<utils::Policy>> getPolicies();
  // start and end are UTC bound texts "2024-03-01 08:00:00"; end is exclusive.
  utils::Result<std::vector<Session>> getJobSessions(const std::string& start, const std::string& end);
  utils::Result<std::vector<RestoreSession>> getRestores(const std::string& start, const std::string& end);

 private:
  Config config;
};

// The query texts. The window bounds and the log separator enter only as SQL Server string literals.
std::string PoliciesQuery();
std::string JobSessionsQuery(const std::string& start, const std::string& end);
std::string RestoresQuery(const std::string& start, const std::string& end);

}  // namespace arcServeUDPV9
