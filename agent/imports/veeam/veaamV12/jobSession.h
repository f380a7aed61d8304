#pragma once
// Job sessions: the sessions of the collected jobs that ended inside the window, with assets, logs and expiry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imports/veeam/veaamV12/enums/codes.h"
#include "utils/error.h"
#include "utils/records.h"

namespace veaamV12 {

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

// One session row as read.
struct sessionRow {
  std::string PolicyName;
  enums::JobStatusEnum Status;
  std::string SessionId;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::optional<std::string> JobOptions;
  bool IsFull = false;
  int64_t CreationTime = 0;  // the stored date and time read as UTC
  uint64_t Size = 0;
  std::string Level;
  uint32_t Type = 0;
  uint32_t ObjType = 0;
};

struct VBRTaskSession {
  std::string ObjectName;
};

struct logRow {
  std::string Title;
  enums::JobStatusLogEnum Status;
  int64_t StartTimeUtc = 0;
};

// The options of a media pool by its id: nullopt when the pool has no row.
using MediaPoolLookup = std::function<utils::Result<std::optional<std::string>>(const std::string& poolId)>;

struct Expiry {
  int64_t at = 0;
  bool retention = false;
};

// The expiry a job's options give a session created at creationTime; the media pool of a tape job through lookup.
utils::Result<Expiry> calculateExpirationTime(const std::string& options, int64_t creationTime, bool isFull,
                                              const MediaPoolLookup& lookup);
// The expiry of a tape media pool's options for a session created at creationTime.
utils::Result<Expiry> getMediaPoolExpirationDate(const std::string& poolOptions, int64_t creationTime);

// JSON texts of the record: [{"name":...}] and [{"date","error_code","message"}], compact, <>& escaped.
// An optionally signed decimal integer, the whole text, no blanks; the error names what.
utils::Result<int64_t> ParseDecimal(const std::string& text, std::string_view what);

utils::Result<std::string> parseAsserts(const std::vector<std::string>& names);
utils::Result<std::string> parseLogToJson(const std::vector<logRow>& logs);

// The record of a session row from what was read for it: asset names as found (before resolving), the log rows
// and the expiry.
utils::Result<jobSessionItem> BuildJobSession(const std::string& policyName, const sessionRow& row,
                                              const std::vector<std::string>& names, const std::vector<logRow>& logs,
                                              const Expiry& expiry, const std::string& mainHost);

class JobSessionProcessor {
 public:
  virtual ~JobSessionProcessor() = default;
  virtual std::vector<utils::JobSession> ProcessJobSessions(const std::vector<jobSessionItem>& items) = 0;
};

class PrepareJobSessionProcessor : public JobSessionProcessor {
 public:
  std::vector<utils::JobSession> ProcessJobSessions(const std::vector<jobSessionItem>& items) override;
};

}  // namespace veaamV12
