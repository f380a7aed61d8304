#pragma once
// The Oracle Cloud Infrastructure importer: block-storage and database protection policies as policy pairs, and
// the backups of block volumes, boot volumes, volume groups, databases, MySQL HeatWave, PostgreSQL and OpenSearch
// as job sessions. No restores. Requests are signed with the connection's API key.
#include <memory>
#include <string>
#include <vector>

#include "imports/executor.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"
#include "utils/records.h"

namespace oracleBackupV1 {

class OracleBackup : public imports::ToolExecutor {
 public:
  utils::Status Execute(repositories::ToolSetting tool, const http::types::RetrieveConnectionParamsResponse& params,
                        const std::string& startDate, const std::string& endDate, const utils::Zone& loc,
                        const imports::SendDataToServer& sendDataToServer) override;
};

std::shared_ptr<imports::ToolExecutor> NewOracleBackup();

// An RFC 3339 bound as "2006-01-02 15:04:05" in UTC (the families read the window as UTC); the parser's error
// for a text that is not RFC 3339.
utils::Result<std::string> convertDateToApiFormat(const std::string& date);

struct restoreItem {
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
};

struct PreparePolicy {
  utils::Result<std::vector<utils::Policy>> ProcessPolicies(const std::vector<types::PolicyItem>& items) const;
};
struct PrepareJobSessionProcessor {
  utils::Result<std::vector<utils::JobSession>> ProcessJobSessions(
      const std::vector<types::jobSessionItem>& items) const;
};
struct PrepareRestoreProcessor {
  utils::Result<std::vector<utils::RestoreEvidence>> ProcessRestores(const std::vector<restoreItem>& items) const;
};

}  // namespace oracleBackupV1
