/*
 * Reads the product's job list and works out which jobs belong together. fetchJobList gathers the
 * pages; the list is then split into parent jobs and orphans, whose chain of parents leads to no
 * parent job in the list. getSize walks down from a parent and adds up its family, and
 * StoredChildren::Merge extends that family with rows kept in the store, noting the used ones in
 * RunState. Worker tasks share RunState and StoredChildren, so a mutex guards the list of used
 * rows and the single load of the store.
 */
#include "imports/netBackup/netBackupV104/jobs.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "http/client.h"

namespace netBackupV104 {

using utils::json::Json;
using utils::json::Node;
using utils::json::OrderedJson;
using utils::json::Read;

utils::Status FromJson(const Node& j, TryLogEntry& e) {
  return utils::json::All(
      {Read(j, "message", e.Message), Read(j, "severity", e.Severity), Read(j, "timestamp", e.Timestamp)});
}

utils::Status FromJson(const Node& j, TryLogData& d) {
  if (auto st = Read(j, "id", d.Id); !st) return st;
  const auto attrs = utils::json::Find(j, "attributes");
  // A try without attributes is valid and simply has no entries.
  if (!attrs || attrs->is_null()) return utils::Ok();
  if (!attrs->is_object()) return utils::Fail(utils::json::TypeError(*attrs, "object", "attributes"));
  return Read(*attrs, "tryLogEntries", d.TryLogEntries);
}

utils::Status FromJson(const Node& j, tryLogsResponse& r) { return Read(j, "data", r.Data); }

utils::Status FromJson(const Node& j, jobSessionListAttributes& a) {
  // These keys are also the ones ToString writes, so a change to one side needs the same change on
  // the other.
  return utils::json::All({Read(j, "jobId", a.JobId), Read(j, "policyName", a.PolicyName),
                           Read(j, "parentJobId", a.ParentJobId), Read(j, "kilobytesTransferred", a.Size),
                           Read(j, "state", a.State), utils::json::ReadOptional(j, "logs", a.Logs)});
}

utils::Status FromJson(const Node& j, jobSessionListData& d) {
  return utils::json::All({Read(j, "id", d.Id), Read(j, "attributes", d.Attributes)});
}

utils::Status FromJson(const Node& j, jobSessionListResponse& r) { return Read(j, "data", r.Data); }

OrderedJson ToJson(const tryLogsResponse& r) {
  OrderedJson data = OrderedJson::array();
  for (const auto& d : r.Data) {
    OrderedJson entries = OrderedJson::array();
    for (const auto& e : d.TryLogEntries) {
      OrderedJson entry{{"message", e.Message}};
      // An empty severity is left out, whereas message and timestamp are written even when empty.
      if (!e.Severity.empty()) entry["severity"] = e.Severity;
      entry["timestamp"] = e.Timestamp;
      entries.push_back(std::move(entry));
    }
    data.push_back(OrderedJson{{"id", d.Id}, {"attributes", OrderedJson{{"tryLogEntries", std::move(entries)}}}});
  }
  return OrderedJson{{"data", std::move(data)}};
}

std::string jobSessionListData::ToString() const {
  const auto& a = Attributes;
  OrderedJson attrs{{"jobId", a.JobId},
                    {"policyName", a.PolicyName},
                    {"parentJobId", a.ParentJobId},
                    {"kilobytesTransferred", a.Size},
                    {"state", a.State},
                    {"logs", a.Logs ? ToJson(*a.Logs) : OrderedJson(nullptr)}};
  return utils::json::Compact(OrderedJson{{"id", Id}, {"attributes", std::move(attrs)}});
}

std::string JobListFilter(const std::string& windowStart, const std::string& typeClause) {
  // Both arguments are inserted as they stand, so the caller must supply them in the filter's own
  // syntax.
  return fmt::format("endTime ge {} and {} and state eq 'DONE'", windowStart, typeClause);
}

void RunState::Consumed(int64_t rowId) {
  // Tasks of different parents report rows at the same time, so the list is changed under the
  // lock.
  std::lock_guard lk(mu_);
  jobsChildrenToDelete_.push_back(rowId);
}

std::vector<int64_t> RunState::ConsumedRows() const {
  std::lock_guard lk(mu_);
  // Returns a copy made under the lock, so the caller can walk it without holding the lock.
  return jobsChildrenToDelete_;
}

utils::Result<std::vector<jobSessionListData>> fetchJobList(NetBackupClient& client, const std::string& windowStart,
                                                            const std::string& typeClause) {
  std::vector<jobSessionListData> list;
  Params params{{"filter", JobListFilter(windowStart, typeClause)}};
  auto st = client.getDataPaginatedWithCursor("/admin/jobs", params, [&](const std::string& body,
                                                                        const utils::Result<utils::json::Document>& parsed) -> utils::Status {
    // The callback runs for each page; one that does not parse or decode ends in an error that
    // carries the page's body.
    if (!parsed) return utils::Fail(utils::WrapErrWithDebug(parsed.error(), body));
    auto page = FromParsed<jobSessionListResponse>(parsed->Root());
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), body));
    for (auto& item : page->Data) list.push_back(std::move(item));
    return utils::Ok();
  });
  if (!st) return utils::Fail(st.error());
  return list;
}

bool isMainJob(const jobSessionListData& job) {
  // A job that names itself as parent counts as a parent too: job 5 with parent 0 or 5 is one,
  // with parent 3 it is a child.
  return job.Attributes.ParentJobId == 0 || job.Attributes.ParentJobId == job.Attributes.JobId;
}

std::vector<jobSessionListData> filterParentJobs(const std::vector<jobSessionListData>& list) {
  std::vector<jobSessionListData> out;
  for (const auto& j : list)
    if (isMainJob(j)) out.push_back(j);
  return out;
}

// Compares with the literal text "*NULL*"; an empty policy name does not match.
bool policyNameIsNull(const std::string& policyName) { return policyName == "*NULL*"; }

// With jobs 10 (parent 0), 11 (parent 10), 12 (parent 99) and 13 (parent 12) in the list, 12 and
// 13 are orphans: both chains end at 99, which is not listed.
std::vector<jobSessionListData> collectChildrenJobs(const std::vector<jobSessionListData>& list) {
  std::unordered_map<uint64_t, const jobSessionListData*> byNumber;
  for (const auto& j : list) byNumber[j.Attributes.JobId] = &j;  // a later item replaces an earlier one
  // Answers already known, by job number. Parent jobs are entered first, so a chain stops as soon
  // as it meets one.
  std::unordered_map<uint64_t, bool> reaches;
  for (const auto& [n, j] : byNumber)
    if (isMainJob(*j)) reaches[n] = true;

  // Follows parent links one at a time; every job met on the way gets the chain's answer. A job met twice on
  // one chain is a loop without a parent job: the chain never reaches one.
  auto reachesParent = [&](uint64_t start) {
    std::vector<uint64_t> chain;
    std::unordered_set<uint64_t> onChain;
    uint64_t n = start;
    bool answer = false;
    for (;;) {
      if (auto c = reaches.find(n); c != reaches.end()) {
        answer = c->second;
        break;
      }
      auto it = byNumber.find(n);
      // Ends the walk with "no" when the next job is not listed or was already met on this chain;
      // without the second test a loop would never end.
      if (it == byNumber.end() || !onChain.insert(n).second) break;
      chain.push_back(n);
      if (isMainJob(*it->second)) {
        answer = true;
        break;
      }
      n = it->second->Attributes.ParentJobId;
    }
    // Storing the answer for the whole chain keeps later walks short, so long chains are not
    // followed again for each of their children.
    for (uint64_t c : chain) reaches[c] = answer;
    return answer;
  };

  std::vector<jobSessionListData> orphans;
  std::unordered_set<uint64_t> taken;
  for (const auto& j : list) {
    // The walk starts at the parent's number, since the job itself is known to be a child here.
    if (isMainJob(j) || reachesParent(j.Attributes.ParentJobId)) continue;
    // A job listed twice is parked once, as the list's last word on it.
    if (taken.insert(j.Attributes.JobId).second) orphans.push_back(*byNumber[j.Attributes.JobId]);
  }
  return orphans;
}

utils::Status updateChildrenWithLogs(NetBackupClient& client, std::vector<jobSessionListData>& children) {
  for (auto& child : children) {
    auto body = client.makeRequestGet("/admin/jobs/" + http::PathSegmentEscape(child.Id) + "/try-logs", {});
    // A refused request leaves the child without logs and goes on, while an answer that does not
    // decode ends the step with an error.
    if (!body) continue;  // parked without logs
    auto logs = utils::json::Decode<tryLogsResponse>(*body);
    if (!logs) return utils::Fail(logs.error());
    child.Attributes.Logs = std::move(*logs);
  }
  return utils::Ok();
}

std::set<uint64_t> Family::ids() const {
  std::set<uint64_t> out;
  for (const auto& [n, logs] : relations) out.insert(n);
  return out;
}

namespace {
utils::Status AddKilobytes(uint64_t& total, uint64_t add, uint64_t parentJobId) {
  // On overflow the total holds the wrapped value, so callers give up the family instead of using
  // it.
  if (__builtin_add_overflow(total, add, &total))
    return utils::Failf("size of the family of job {} out of range", parentJobId);
  return utils::Ok();
}
}  // namespace

FamilyIndex::FamilyIndex(const std::vector<jobSessionListData>& list) {
  for (const auto& j : list) {
    // Stores the address of the list's item, so the list must outlive the index and must not be
    // resized. For a job listed twice the later item stays.
    byNumber[j.Attributes.JobId] = &j;
    // Parent jobs are left out, so one that names itself does not become its own child. A child
    // listed twice is entered twice; getSize counts it once.
    if (!isMainJob(j)) childrenOf[j.Attributes.ParentJobId].push_back(j.Attributes.JobId);
  }
}

utils::Result<Family> getSize(const std::vector<jobSessionListData>& list, uint64_t parentJobId,
                              uint64_t parentKilobytes) {
  // Builds an index for this one call; with many parents over the same list, share one index
  // through the other overload.
  return getSize(FamilyIndex(list), parentJobId, parentKilobytes);
}

// Walks the family with its own stack instead of recursion. Parent 10 with 100 KB, child 11 with
// 50 and grandchild 12 with 25 give 175 KB and relations for 10, 11 and 12.
utils::Result<Family> getSize(const FamilyIndex& index, uint64_t parentJobId, uint64_t parentKilobytes) {
  const auto& byNumber = index.byNumber;
  const auto& childrenOf = index.childrenOf;
  Family f;
  f.kilobytes = parentKilobytes;
  // The parent is entered before the walk, so a link that leads back to it does not add its size
  // again. An empty value means that its logs still have to be fetched.
  f.relations.emplace(parentJobId, std::nullopt);
  std::unordered_set<uint64_t> visited;
  std::vector<uint64_t> stack{parentJobId};
  while (!stack.empty()) {
    const uint64_t n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    auto kids = childrenOf.find(n);
    if (kids == childrenOf.end()) continue;
    for (uint64_t c : kids->second) {
      auto item = byNumber.find(c);
      // Skips a child that is already counted, which covers jobs listed twice and loops.
      if (item == byNumber.end() || visited.count(c) || f.relations.count(c)) continue;
      if (auto st = AddKilobytes(f.kilobytes, item->second->Attributes.Size, parentJobId); !st)
        return utils::Fail(st.error());
      f.relations.emplace(c, std::nullopt);
      stack.push_back(c);
    }
  }
  return f;
}

utils::Status StoredChildren::load() {
  std::lock_guard lk(mu_);
  // The first caller reads the store under the lock while others wait, and the outcome is kept: a
  // failure is handed to each later caller and the read is not tried again.
  if (loaded_) return failed_ ? utils::Fail(*failed_) : utils::Ok();
  loaded_ = true;
  auto it = handler_.Lazy();
  if (!it) {
    failed_ = utils::WrapErr(it.error());
    return utils::Fail(*failed_);
  }
  // `it` holds the store's rows until it goes out of scope, on every way out of this walk.
  while (it->Next()) {
    auto cur = it->Current();
    if (!cur) {
      failed_ = utils::WrapErr(cur.error());
      return utils::Fail(*failed_);
    }
    // The current size is the position the row gets in the next line, so the two lines must stay
    // in this order.
    byParent_[cur->Job.Attributes.ParentJobId].push_back(rows_.size());
    rows_.push_back({cur->ID, std::move(cur->Job)});
  }
  return utils::Ok();
}

utils::Status StoredChildren::Merge(Family& family, uint64_t parentJobId, bool withLogs, RunState& run) {
  // Once loading has succeeded, rows_ and byParent_ are no longer changed here, so the rest reads
  // them without the lock.
  if (auto st = load(); !st) return st;
  const std::set<uint64_t> ids = family.ids();  // merged rows do not extend the family
  std::vector<size_t> candidates;
  auto take = [&](uint64_t parent) {
    if (auto c = byParent_.find(parent); c != byParent_.end())
      candidates.insert(candidates.end(), c->second.begin(), c->second.end());
  };
  for (uint64_t id : ids) take(id);
  // getSize already puts the parent among the ids; this covers a family built without it, and the
  // test avoids collecting its rows twice.
  if (!ids.count(parentJobId)) take(parentJobId);
  // Rows were collected parent by parent; sorting by position makes the earliest stored row of a
  // job the one whose size counts.
  std::sort(candidates.begin(), candidates.end());  // the store's order

  std::unordered_set<uint64_t> merged;
  for (size_t i : candidates) {
    const Row& row = rows_[i];
    const auto& a = row.job.Attributes;
    if (ids.count(a.JobId)) continue;  // listed in this run: counted through the list, the row stays
    // Noted before the check for duplicates, so both rows of a job kept twice are marked as used.
    run.Consumed(row.id);
    if (!merged.insert(a.JobId).second) {  // the same job kept twice counts once, with logs if either has them
      if (withLogs && a.Logs && !family.relations[a.JobId]) family.relations[a.JobId] = a.Logs;
      continue;
    }
    // For two rows of one job with 50 and 60 KB, the first gets here and adds 50; the second can
    // at most supply missing logs.
    if (withLogs) family.relations.emplace(a.JobId, a.Logs);
    if (auto st = AddKilobytes(family.kilobytes, a.Size, parentJobId); !st) return utils::Fail(utils::WrapErr(st.error()));
  }
  return utils::Ok();
}

}  // namespace netBackupV104
