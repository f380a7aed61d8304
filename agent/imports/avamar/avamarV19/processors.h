#pragma once
// The three processors of a run: policies from the backup groups, job sessions from the backup and replication
// reports, restore evidences from the restore report. They reach the product only through their Client.
#include <memory>
#include <string>
#include <vector>

#include "imports/avamar/avamarV19/client.h"
#include "utils/records.h"

namespace avamarV19 {

class AvamarPolicyProcessor {
 public:
  explicit AvamarPolicyProcessor(std::shared_ptr<Client> c) : client(std::move(c)) {}
  utils::Result<std::vector<utils::Policy>> ProcessPolicies(const std::vector<policyItem>& groups);

 private:
  std::shared_ptr<Client> client;
};

class AvamarJobSessionProcessor {
 public:
  explicit AvamarJobSessionProcessor(std::shared_ptr<Client> c) : client(std::move(c)) {}
  // The backups first, then the replications.
  utils::Result<std::vector<utils::JobSession>> ProcessJobSessions(const std::vector<backupItem>& backups,
                                                                   const std::vector<replicationItem>& replications);

 private:
  utils::Status processBackups(const std::vector<backupItem>& backups, std::vector<utils::JobSession>& out);
  utils::Status processReplications(const std::vector<replicationItem>& replications,
                                    std::vector<utils::JobSession>& out);
  std::shared_ptr<Client> client;
};

class AvamarRestoreProcessor {
 public:
  explicit AvamarRestoreProcessor(std::shared_ptr<Client> c) : client(std::move(c)) {}
  utils::Result<std::vector<utils::RestoreEvidence>> ProcessRestores(const std::vector<restoreItem>& restores);

 private:
  std::shared_ptr<Client> client;
};

// Pure helpers of the processors.
std::string resolvePolicyName(const std::string& domain, const std::string& group);
bool isHypervPlugin(int64_t pluginNumber);
bool isHypervVM(const std::string& value);
std::vector<std::string> getHypervVMsFromBackupLog(const std::string& backupLog);
utils::Result<std::string> resolveAsset(const std::string& client, int64_t pluginNumber, const std::string& backupLog);
std::string resolveJobLevel(const std::string& backupLog);
bool hasDifferentialFlag(const std::string& backupLog);
bool jobLevelWasPromotedToFull(const std::string& backupLog);
std::string resolveLogs(const std::string& errorLog, const std::string& statusCodeSummary,
                        const std::string& errorCodeSummary, int64_t errorCode, const std::string& date);
bool isReplicationSubSession(const std::string& wid);
// "No End Date" is 36500 days after now; otherwise "2024-06-30 23:00:00+02".
utils::Result<int64_t> resolveExpiration(const std::string& expirationAt, int64_t now);

// Window texts: RFC 3339 in, "2024-03-01T13:00:00.000Z" out; and that form back to Unix seconds.
utils::Result<std::string> convertDateToApiFormat(const std::string& rfc3339);
utils::Result<int64_t> convertApiDateToTimestamp(const std::string& text);

}  // namespace avamarV19
