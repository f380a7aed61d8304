#pragma once
// The running-job store over table running_jobs: remote jobs not complete within one window, kept as JSON text
// until a later run reports them. Generic over any record with ToString() and a FromJson decoder.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "repositories/repositories.h"
#include "utils/json.h"

namespace repositories {

enum class RunningJobType : uint8_t { Backup = 0, Restore = 1 };

template <typename T>
concept RunningJobRecord = utils::json::Decodable<T> && requires(const T& t) {
  { t.ToString() } -> std::convertible_to<std::string>;
};

template <typename T>
struct JobResult {
  T Job{};
  int64_t ID = 0;
};

namespace detail {
constexpr const char* kSelectRunningJobs = "SELECT id, connection_id, data FROM running_jobs WHERE connection_id = ? AND type = ?";

// The handler's one connection; an iterator with open rows holds `busy` so iterators take turns.
struct SharedHandle {
  utils::sqlite::Db db;
  std::mutex busy;
  std::mutex guard;  // protects db's open/closed state
};

template <typename T>
utils::Result<JobResult<T>> ReadRow(const utils::sqlite::Stmt& st) {
  JobResult<T> r;
  r.ID = st.Int(0);
  auto job = utils::json::Decode<T>(st.Text(2));
  if (!job) return utils::Fail(job.error());
  r.Job = std::move(*job);
  return r;
}
}  // namespace detail

template <RunningJobRecord T>
class JobIterator {
 public:
  JobIterator() = default;
  JobIterator(std::shared_ptr<detail::SharedHandle> h, std::unique_lock<std::mutex> turn, utils::sqlite::Stmt rows)
      : h_(std::move(h)), turn_(std::move(turn)), rows_(std::move(rows)) {}

  bool Next() {
    if (!rows_.IsOpen()) return false;
    auto row = rows_.Step();
    if (!row || !*row) {  // a database failure while stepping counts as the end
      Release();
      return false;
    }
    auto r = detail::ReadRow<T>(rows_);
    if (!r) {
      err_ = r.error();
      return false;
    }
    current_ = std::move(*r);
    return true;
  }

  utils::Result<JobResult<T>> Current() const {
    if (err_) return utils::Fail(*err_);
    if (!current_) return utils::Failf("no current item available");
    return *current_;
  }

  utils::Status Close() {
    Release();
    if (!h_) return utils::Ok();
    std::lock_guard g(h_->guard);
    return h_->db.Close();
  }

 private:
  void Release() {
    rows_.Finalize();
    if (turn_.owns_lock()) turn_.unlock();
  }
  std::shared_ptr<detail::SharedHandle> h_;
  std::unique_lock<std::mutex> turn_;
  utils::sqlite::Stmt rows_;
  std::optional<JobResult<T>> current_;
  std::optional<utils::Error> err_;
};

template <RunningJobRecord T>
class JobsHandler {
 public:
  JobsHandler() = default;
  JobsHandler(std::shared_ptr<detail::SharedHandle> h, std::string connectionId, RunningJobType type)
      : h_(std::move(h)), connectionId_(std::move(connectionId)), type_(type) {}

  // All rows at once; releases the handle on every way out, so a handler serves one Get.
  utils::Result<std::map<int64_t, T>> Get() {
    std::unique_lock turn(h_->busy);
    std::lock_guard g(h_->guard);
    auto rows = Query();
    if (!rows) {
      h_->db.Close();
      return utils::Fail(rows.error());
    }
    std::map<int64_t, T> out;
    for (;;) {
      auto more = rows->Step();
      if (!more) {
        rows->Finalize();
        h_->db.Close();
        return utils::Fail(more.error());
      }
      if (!*more) break;
      auto r = detail::ReadRow<T>(*rows);
      if (!r) {
        rows->Finalize();
        h_->db.Close();
        return utils::Fail(r.error());
      }
      out.emplace(r->ID, std::move(r->Job));
    }
    rows->Finalize();
    h_->db.Close();
    return out;
  }

  // Releases the handle once its iterators are done (it waits for one whose rows are still open).
  utils::Status Close() {
    if (!h_) return utils::Ok();
    std::unique_lock turn(h_->busy);
    std::lock_guard g(h_->guard);
    return h_->db.Close();
  }

  // One pass over the rows; waits while another iterator of this handler still has its rows open.
  utils::Result<JobIterator<T>> Lazy() {
    std::unique_lock turn(h_->busy);
    utils::Result<utils::sqlite::Stmt> rows = [&] {
      std::lock_guard g(h_->guard);
      auto r = Query();
      if (!r) h_->db.Close();
      return r;
    }();
    if (!rows) return utils::Fail(rows.error());
    return JobIterator<T>(h_, std::move(turn), std::move(*rows));
  }

 private:
  utils::Result<utils::sqlite::Stmt> Query() {
    return h_->db.Prepare(detail::kSelectRunningJobs, {connectionId_, static_cast<int64_t>(type_)});
  }
  std::shared_ptr<detail::SharedHandle> h_;
  std::string connectionId_;
  RunningJobType type_ = RunningJobType::Backup;
};

template <RunningJobRecord T>
utils::Status AddRunningJob(const std::string& connectionId, RunningJobType jobType, const T& runningJob) {
  auto db = DBConnection();
  if (!db) return utils::Fail(db.error());
  return db->Exec("INSERT OR IGNORE INTO running_jobs (connection_id, type, data) VALUES (?, ?, ?)",
                  {connectionId, static_cast<int64_t>(jobType), std::string(runningJob.ToString())});
}

// Several jobs of one kind in one transaction: one file sync for the lot instead of one per job. A failing
// insert ends the list there; the jobs before it stay stored, as with one AddRunningJob each.
template <RunningJobRecord T>
utils::Status AddRunningJobs(const std::string& connectionId, RunningJobType jobType, const std::vector<T>& jobs) {
  if (jobs.empty()) return utils::Ok();
  auto db = DBConnection();
  if (!db) return utils::Fail(db.error());
  if (auto st = db->Exec("BEGIN IMMEDIATE"); !st) return st;
  for (const auto& job : jobs) {
    auto st = db->Exec("INSERT OR IGNORE INTO running_jobs (connection_id, type, data) VALUES (?, ?, ?)",
                       {connectionId, static_cast<int64_t>(jobType), std::string(job.ToString())});
    if (!st) {
      (void)db->Exec("COMMIT");
      return st;
    }
  }
  return db->Exec("COMMIT");
}

template <RunningJobRecord T>
utils::Result<JobsHandler<T>> GetRunningJobs(const std::string& connectionId, RunningJobType jobType) {
  auto db = DBConnection();
  if (!db) return utils::Fail(db.error());
  auto h = std::make_shared<detail::SharedHandle>();
  h->db = std::move(*db);
  return JobsHandler<T>(std::move(h), connectionId, jobType);
}

utils::Status DeleteRunningJob(int64_t id);

}  // namespace repositories
