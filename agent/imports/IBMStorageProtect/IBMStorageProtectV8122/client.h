#pragma once
// The Operations Center command client of one run: every read is one SQL SELECT text POSTed to the command
// interface, every reply nested JSON arrays of result objects whose "items" are the rows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"

namespace IBMStorageProtectV8122 {

struct Config {
  std::string ApiUrl;  // "api_url", used unchanged
  std::string Username;
  std::string Password;
};

// A time value of a row: Secs is the instant; Tzo (seconds) gives the server's own clock time.
struct TimestampColumn {
  int64_t Type = 0, Secs = 0, Tzo = 0;
};

struct policyItem {
  std::optional<std::string> DomainName{};
  std::string ScheduleName{};
  std::string NodeName{};
  std::optional<std::string> TcpName{};
};

struct restoreItem {
  int64_t SessionId = 0;
  std::optional<std::string> DomainName{}, NodeName{}, TcpName{};
  TimestampColumn StartTime{}, EndTime{};
  int64_t Status = 0, Bytes = 0, Failed = 0;
};

struct jobSessionItem {
  std::optional<std::string> DomainName{};
  std::string ScheduleName{}, NodeName{};
  std::optional<std::string> TcpName{};
  std::string Status{};
  TimestampColumn StartTime{}, EndTime{};
  int64_t Size = 0, SessionId = 0;
  std::optional<std::string> Action{};
  std::string Type{}, Severity{};
  TimestampColumn LogDate{};
  std::string LogMessage{}, ActivityDetails{};
  std::optional<std::string> ActivityType{};
  int64_t DomainArchiveRetention = 0, DomainBackupRetention = 0;
  std::string Retonly{}, DefaultRetonly{};  // set by the retention lookup
  std::optional<std::string> Address{};
  std::string SubEntity{};
};

struct JobSessionRetention {
  std::string Retonly{}, DefaultRetonly{};
};

// One activity-log row (not the shared log entry).
struct JobSessionLog {
  TimestampColumn DateTime{};
  std::string Message{};
};

// The rows of every result object of a reply, in reply order.
template <typename T>
utils::Result<std::vector<T>> ReadRows(const std::string& body);

class Client {
 public:
  virtual ~Client() = default;
  virtual utils::Result<std::vector<JobSessionLog>> GetJobSessionLogs(int64_t start, int64_t end,
                                                                      const std::string& nodeName,
                                                                      const std::string& scheduleName,
                                                                      const std::string& sessionList,
                                                                      const std::string& jobSessionType) = 0;
  virtual utils::Result<JobSessionRetention> GetJobSessionRetention(int64_t start, int64_t end,
                                                                    const std::string& nodeName,
                                                                    const std::string& jobSessionType) = 0;
  virtual utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& start,
                                                                    const std::string& end) = 0;
  virtual utils::Result<std::vector<policyItem>> GetPolicies() = 0;
  virtual utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end) = 0;
};

class IBMStorageProtectClient : public Client {
 public:
  explicit IBMStorageProtectClient(Config c) : config(std::move(c)) {}
  utils::Result<std::vector<JobSessionLog>> GetJobSessionLogs(int64_t start, int64_t end, const std::string& nodeName,
                                                              const std::string& scheduleName,
                                                              const std::string& sessionList,
                                                              const std::string& jobSessionType) override;
  utils::Result<JobSessionRetention> GetJobSessionRetention(int64_t start, int64_t end, const std::string& nodeName,
                                                            const std::string& jobSessionType) override;
  utils::Result<std::vector<jobSessionItem>> GetJobSessions(const std::string& start, const std::string& end) override;
  utils::Result<std::vector<policyItem>> GetPolicies() override;
  utils::Result<std::vector<restoreItem>> GetRestores(const std::string& start, const std::string& end) override;

  // One POST of sql to ApiUrl + "/oc/api" + path; the body of a 200 or 201 reply, else an error carrying the
  // status.
  utils::Result<std::string> makeRequestPost(const std::string& path, const std::string& sql);

 private:
  Config config;
};

std::shared_ptr<IBMStorageProtectClient> GetClient(Config config);

// The SELECT texts, filled.
std::string PolicyQuery();
std::string RestoreQuery(const std::string& start, const std::string& end);
std::string SummaryQuery(const std::string& start, const std::string& end);
std::string EventsQuery(const std::string& start, const std::string& end);
std::string RetentionQuery(int64_t start, int64_t end, const std::string& nodeName, const std::string& jobSessionType);
// None when node, schedule and session list are all empty.
std::optional<std::string> LogsQuery(int64_t start, int64_t end, const std::string& nodeName,
                                     const std::string& scheduleName, const std::string& sessionList,
                                     const std::string& jobSessionType);

bool isDBBackupJob(const std::string& type);
bool isArchiveJobType(const std::string& type);

}  // namespace IBMStorageProtectV8122
