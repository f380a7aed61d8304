#pragma once
// Job lists, job families and the child jobs parked between runs: what backups and restores share.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "imports/netBackup/netBackupV104/client.h"
#include "repositories/running_jobs.h"
#include "utils/json.h"

namespace netBackupV104 {

struct TryLogEntry {
  std::string Message;
  std::string Severity;  // left out of the written form when empty
  std::string Timestamp;
};

struct TryLogData {
  std::string Id;
  std::vector<TryLogEntry> TryLogEntries;  // "attributes": {"tryLogEntries": [...]}
};

// A job's try-logs: one element per try.
struct tryLogsResponse {
  std::vector<TryLogData> Data;
};

struct jobSessionListAttributes {
  uint64_t JobId = 0;
  std::string PolicyName;
  uint64_t ParentJobId = 0;  // 0 or JobId: a parent job
  uint64_t Size = 0;         // "kilobytesTransferred" of this job alone
  std::string State;
  std::optional<tryLogsResponse> Logs;  // orphan backup children only
};

// One item of the job list, and the record kept in the running-job store.
struct jobSessionListData {
  std::string Id;  // the job's resource id, used in its own paths
  jobSessionListAttributes Attributes;
  // Compact JSON in a fixed key order, so the same job with the same logs is always the same text.
  std::string ToString() const;
};

struct jobSessionListResponse {
  std::vector<jobSessionListData> Data;
};

utils::Status FromJson(const utils::json::Node& j, TryLogEntry& e);
utils::Status FromJson(const utils::json::Node& j, TryLogData& d);
utils::Status FromJson(const utils::json::Node& j, tryLogsResponse& r);
utils::Status FromJson(const utils::json::Node& j, jobSessionListAttributes& a);
utils::Status FromJson(const utils::json::Node& j, jobSessionListData& d);
utils::Status FromJson(const utils::json::Node& j, jobSessionListResponse& r);
utils::json::OrderedJson ToJson(const tryLogsResponse& r);

using JobsHandler = repositories::JobsHandler<jobSessionListData>;

// Type clauses of the job list filter.
inline constexpr const char* BackupTypeClause =
    "(jobType eq 'BACKUP' or jobType eq 'ARCHIVE' or jobType eq 'DBBACKUP' or jobType eq 'REPLICATE' or jobType eq "
    "'CLOUD_SNAPSHOT_REPLICATE' or jobType eq 'VERIFY' or jobType eq 'DUPLICATE' or jobType eq 'GENERIC' or jobType "
    "eq 'SNAPSHOT' or jobType eq 'SNAPREPLICATE' or jobType eq 'DQTS' or jobType eq 'MCONTENTS' or jobType eq "
    "'SNAPDUPE')";
inline constexpr const char* RestoreTypeClause = "(jobType eq 'RESTORE' or jobType eq 'DBRECOVER')";

// "endTime ge <start> and <clause> and state eq 'DONE'".
std::string JobListFilter(const std::string& windowStart, const std::string& typeClause);

// What one run keeps besides its records: the children to park and the stored rows it consumed.
struct RunState {
  std::string connectionId;
  std::vector<jobSessionListData> JobSessionChildren;
  std::vector<jobSessionListData> RestoreChildren;

  void Consumed(int64_t rowId);
  std::vector<int64_t> ConsumedRows() const;

 private:
  mutable std::mutex mu_;
  std::vector<int64_t> jobsChildrenToDelete_;
};

// GET "/admin/jobs" with the filter, all pages; the items in page order.
utils::Result<std::vector<jobSessionListData>> fetchJobList(NetBackupClient& client, const std::string& windowStart,
                                                            const std::string& typeClause);

bool isMainJob(const jobSessionListData& job);
std::vector<jobSessionListData> filterParentJobs(const std::vector<jobSessionListData>& list);
bool policyNameIsNull(const std::string& policyName);

// Child jobs whose chain of parents leaves the list before it meets a parent job (a loop of parent links with
// no parent job on it counts as leaving), in list order, each job once.
std::vector<jobSessionListData> collectChildrenJobs(const std::vector<jobSessionListData>& list);

// Try-logs of each orphan backup child: a failed request leaves it without; a reply that does not decode fails.
utils::Status updateChildrenWithLogs(NetBackupClient& client, std::vector<jobSessionListData>& children);

// Job number -> the stored try-logs of a merged child (none for listed jobs).
using RelationMap = std::map<uint64_t, std::optional<tryLogsResponse>>;

struct Family {
  uint64_t kilobytes = 0;
  RelationMap relations;
  std::set<uint64_t> ids() const;
};

// Parent links of a whole list, built once and only read by the tasks of a step.
struct FamilyIndex {
  explicit FamilyIndex(const std::vector<jobSessionListData>& list);
  std::unordered_map<uint64_t, const jobSessionListData*> byNumber;  // a later item replaces an earlier one
  std::unordered_map<uint64_t, std::vector<uint64_t>> childrenOf;    // child jobs in list order
};

// The parent and every listed job reachable from it through parent links, each counted once.
utils::Result<Family> getSize(const FamilyIndex& index, uint64_t parentJobId, uint64_t parentKilobytes);
utils::Result<Family> getSize(const std::vector<jobSessionListData>& list, uint64_t parentJobId, uint64_t parentKilobytes);

// The stored rows of one connection and kind, read once (by the first merge that needs them) in the store's order
// and indexed by parent job, so a family's merge looks up its own rows instead of walking all of them. The walk
// ends at the first row that cannot be read; a failure of the store query is every merge's failure.
class StoredChildren {
 public:
  explicit StoredChildren(JobsHandler& handler) : handler_(handler) {}
  StoredChildren(const StoredChildren&) = delete;
  StoredChildren& operator=(const StoredChildren&) = delete;

  // Merges the stored children of one family: rows whose parent is in the family (or is the parent itself) and
  // whose job is not listed add their kilobytes and, with `withLogs`, their stored try-logs; their row ids are
  // consumed, in the store's order. Merged rows do not extend the family.
  utils::Status Merge(Family& family, uint64_t parentJobId, bool withLogs, RunState& run);

 private:
  utils::Status load();
  struct Row {
    int64_t id = 0;
    jobSessionListData job;
  };
  JobsHandler& handler_;
  std::mutex mu_;
  bool loaded_ = false;
  std::optional<utils::Error> failed_;
  std::vector<Row> rows_;                                     // store order
  std::unordered_map<uint64_t, std::vector<size_t>> byParent_;  // parent job -> indexes into rows_
};

}  // namespace netBackupV104
