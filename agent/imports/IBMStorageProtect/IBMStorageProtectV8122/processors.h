#pragma once
// Rows of the command interface to the shared records: schedules as policies, summary and event rows as job
// sessions (with the policies they reveal), restore sessions as restore evidences.
#include <memory>
#include <string>
#include <vector>

#include "imports/IBMStorageProtect/IBMStorageProtectV8122/client.h"
#include "utils/records.h"

namespace IBMStorageProtectV8122 {

std::string makePolicyName(const std::optional<std::string>& domainName, const std::string& scheduleName);
std::string makeAssetName(const std::string& nodeName, const std::optional<std::string>& tcpName);

class IBMStorageProtectPolicyProcessor {
 public:
  std::vector<utils::Policy> ProcessPolicies(const std::vector<policyItem>& rows) const;
};

class IBMStorageProtectRestoreProcessor {
 public:
  std::vector<utils::RestoreEvidence> ProcessRestores(const std::vector<restoreItem>& rows) const;
};

struct JobSessionsResult {
  std::vector<utils::JobSession> sessions;
  std::vector<utils::Policy> policies;  // revealed by the sessions, in gathering order
};

class IBMStorageProtectJobSessionProcessor {
 public:
  explicit IBMStorageProtectJobSessionProcessor(std::shared_ptr<Client> c) : client(std::move(c)) {}
  utils::Result<JobSessionsResult> ProcessJobSessions(std::vector<jobSessionItem> rows);

 private:
  std::shared_ptr<Client> client;
};

// Helpers of the session records.
std::string getPolicyName(const jobSessionItem& row);
utils::Result<int64_t> getJobRetentionTimestamp(const jobSessionItem& row);
std::string getJobLevel(const std::optional<std::string>& level, const std::string& type);
std::string getJobType(const std::string& type);
// Whole numbers joined by commas: the session's own number and the SESSION_LIST of its details.
std::string getSessionList(const jobSessionItem& row);
std::string assetResolve(const jobSessionItem& row);
utils::Result<std::string> logResolve(Client& client, const jobSessionItem& row);
bool isSeverityAlert(const std::string& severity);
bool isSubJob(const jobSessionItem& row);

}  // namespace IBMStorageProtectV8122
