#include "database/database.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "database/encrypt.h"
#include "utils/files.h"
#include "utils/logs.h"
#include "utils/pool.h"
#include "variables/variables.h"

namespace database {

using utils::Fail;
using utils::Status;
using utils::Wrapf;
using utils::sqlite::Db;

namespace {

constexpr const char* CreateJobSessions =
    "CREATE TABLE IF NOT EXISTS job_sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, policy_name TEXT NOT NULL, "
    "status TEXT NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL, size TEXT NOT NULL, "
    "session_id TEXT NOT NULL, level TEXT NOT NULL, expiration_at INTEGER NOT NULL, type TEXT NOT NULL, "
    "assets TEXT NOT NULL, logs TEXT NOT NULL)";
constexpr const char* CreatePolicies =
    "CREATE TABLE IF NOT EXISTS policies (id INTEGER PRIMARY KEY AUTOINCREMENT, policy_name TEXT NOT NULL, "
    "asset_name TEXT NOT NULL)";
constexpr const char* CreateRestoreEvidences =
    "CREATE TABLE IF NOT EXISTS restore_evidences (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, "
    "start_time INTEGER NOT NULL, end_time INTEGER NOT NULL, status TEXT NOT NULL, size TEXT NOT NULL)";

constexpr detail::TableInsert JobSessionsInsert{
    "INSERT INTO job_sessions (policy_name, status, start_time, end_time, size, session_id, level, expiration_at, "
    "type, assets, logs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "failed to insert job session: {}"};
constexpr detail::TableInsert PoliciesInsert{"INSERT INTO policies (policy_name, asset_name) VALUES (?, ?)",
                                             "failed to insert policy: {}"};
constexpr detail::TableInsert RestoreEvidencesInsert{
    "INSERT INTO restore_evidences (session_id, start_time, end_time, status, size) VALUES (?, ?, ?, ?, ?)",
    "failed to insert restore evidence: {}"};

// Rolls back unless committed. Declared before the statement so that the statement is finalized first.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) {}
  ~Transaction() {
    if (open_) (void)db_.Exec("ROLLBACK");
  }
  Status Begin() {
    if (auto s = db_.Exec("BEGIN"); !s) return s;
    open_ = true;
    return utils::Ok();
  }
  Status Commit() {
    if (auto s = db_.Exec("COMMIT"); !s) return s;
    open_ = false;
    return utils::Ok();
  }

 private:
  Db& db_;
  bool open_ = false;
};

// Records go to the workers in short runs, so that a hand-over is paid once per run rather than once per
// record; a worker still checks for a stop between two records. A run never spans two batches.
constexpr size_t RunLength = 20;
static_assert(detail::BatchSize % RunLength == 0);

// Runs in flight at most: handed to a worker and not yet written. Rows are written in input order, so a
// worker that loses its processor holds the writer back only once the others are this far ahead; the bound
// also keeps the memory of an insert the same whatever the size of its input.
constexpr size_t MinWindowRuns = 64;
size_t WindowRuns(size_t workers) { return std::max(MinWindowRuns, 8 * workers); }

// The writer wakes a worker waiting for room once half the window is free again, and the woken worker passes
// the wake-up on (see Claim). Encrypting a run takes the workers far less than writing it takes the writer, so
// the other half is refilled long before it is written; waking a sleeping processor is dear (most of all in a
// virtual machine), and a wake-up every few runs cost the writer, the one thread every row goes through, a
// system call each time.
size_t RunsPerWake(size_t window) { return std::max<size_t>(1, window / 2); }

// Workers when the caller names none: a few, never one per processor. Three or four encrypt as fast as the
// writer writes; more only take processors from the writer, the one thread every row goes through (on a
// processor that shares its core with a busy worker it runs far slower), and an export then writes a quarter
// fewer rows a second than with four.
size_t DefaultWorkers(size_t processors) { return std::clamp<size_t>(processors > 1 ? processors - 1 : 1, 1, 4); }

// One run's place in the window: its encrypted values, reused by the run that takes the place next.
struct Slot {
  RowValues values;
  size_t rows = 0;
  std::atomic<uint32_t> ready{0};  // 1 once the worker has filled it, back to 0 once written
};

// The hand-over between the workers and the writer. Workers claim runs in input order (a claimed run is
// started only while the window has room), fill the run's slot and publish it; the writer takes the slots in
// run order. The writer's side takes no lock: under load a writer that sleeps on a lock may wait long for a
// processor again, and it is the one thread every row goes through. The first failure stops the operation:
// no further run is started and whoever waits is released.
class Pipeline {
 public:
  Pipeline(size_t count, size_t window)
      : count_(count),
        runs_((count + RunLength - 1) / RunLength),
        window_(std::max<size_t>(1, std::min(window, runs_))),
        runsPerWake_(RunsPerWake(window_)),
        slots_(window_) {}

  size_t Runs() const { return runs_; }
  size_t Count() const { return count_; }
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  Slot& SlotOf(size_t run) { return slots_[run % window_]; }

  // A worker's next run; none once every run is handed out or the operation stopped. A run is handed out
  // only while the window has room, and each run written wakes one waiting worker for the room it made.
  std::optional<size_t> Claim() {
    for (;;) {
      const uint32_t seen = progress_.load(std::memory_order_acquire);
      if (Stopped()) return std::nullopt;
      size_t run = next_.load(std::memory_order_relaxed);
      if (run >= runs_) return std::nullopt;
      // The run's slot is free once the run a window earlier is written.
      const size_t end = written_.load(std::memory_order_acquire) + window_;
      if (run < end) {
        if (!next_.compare_exchange_weak(run, run + 1, std::memory_order_relaxed)) continue;
        // Pass the wake-up on while room is left, so that the writer wakes one worker per few runs and the
        // cost of waking the others falls on the workers.
        if (run + 1 < end && run + 1 < runs_) Wake(progress_);
        return run;
      }
      progress_.wait(seen, std::memory_order_acquire);
    }
  }
  void Publish(size_t run) {
    SlotOf(run).ready.store(1, std::memory_order_release);
    Wake(published_);  // only the writer waits on it
  }
  // The writer's next run in input order once it is encrypted; nullptr once the operation stopped.
  Slot* Next() {
    Slot& s = SlotOf(written_.load(std::memory_order_relaxed));
    for (;;) {
      const uint32_t seen = published_.load(std::memory_order_acquire);
      if (Stopped()) return nullptr;
      if (s.ready.load(std::memory_order_acquire)) return &s;
      published_.wait(seen, std::memory_order_acquire);
    }
  }
  void Written() {
    const size_t w = written_.load(std::memory_order_relaxed);
    SlotOf(w).ready.store(0, std::memory_order_relaxed);
    written_.store(w + 1, std::memory_order_release);
    if ((w + 1) % runsPerWake_ == 0) Wake(progress_);
  }
  void Fail(utils::Error e) {
    {
      std::lock_guard lk(errorMu_);
      if (!error_) error_ = std::move(e);
    }
    Stop();
  }
  void Stop() {
    stopped_.store(true, std::memory_order_release);
    WakeAll(progress_);
    WakeAll(published_);
  }
  std::optional<utils::Error> Error() {
    std::lock_guard lk(errorMu_);
    return error_;
  }

 private:
  // Wakes one waiter (or none: a notify without waiters makes no system call).
  static void Wake(std::atomic<uint32_t>& a) {
    a.fetch_add(1, std::memory_order_release);
    a.notify_one();
  }
  static void WakeAll(std::atomic<uint32_t>& a) {
    a.fetch_add(1, std::memory_order_release);
    a.notify_all();
  }

  const size_t count_, runs_, window_, runsPerWake_;
  std::vector<Slot> slots_;
  std::atomic<size_t> next_{0};     // first run not claimed
  std::atomic<size_t> written_{0};  // first run not written; only the writer stores it
  std::atomic<uint32_t> progress_{0}, published_{0};  // bumped to wake the workers and the writer
  std::atomic<bool> stopped_{false};
  std::mutex errorMu_;
  std::optional<utils::Error> error_;
};

void RunWorker(Pipeline& p, const detail::RowAppender& appendRow) {
  while (auto run = p.Claim()) {
    Slot& slot = p.SlotOf(*run);
    slot.values.Clear();
    slot.rows = 0;
    const size_t begin = *run * RunLength, end = std::min(p.Count(), begin + RunLength);
    for (size_t i = begin; i < end; ++i) {
      if (p.Stopped()) return;
      Status st = utils::Ok();
      try {
        st = appendRow(i, slot.values);
      } catch (const std::exception& e) {
        st = Fail(utils::Error(e.what()));
      }
      if (!st) {
        p.Fail(std::move(st.error()));
        return;
      }
      ++slot.rows;
    }
    p.Publish(*run);
  }
}

// Writes the rows of one run with the prepared statement, binding the values where they lie.
Status InsertRun(Db& db, utils::sqlite::Stmt& stmt, const Slot& run) {
  sqlite3_stmt* st = stmt.raw();
  // Nothing may point into the run's buffer once it is reused, on any way out.
  struct Unbind {
    sqlite3_stmt* st;
    ~Unbind() { sqlite3_clear_bindings(st); }
  } unbind{st};
  const int columns = sqlite3_bind_parameter_count(st);
  const std::vector<size_t>& ends = run.values.ends;
  const char* text = run.values.text.data();
  size_t v = 0, start = 0;
  for (size_t r = 0; r < run.rows; ++r) {
    for (int c = 1; c <= columns; ++c, ++v) {
      const size_t end = ends[v];
      if (sqlite3_bind_text(st, c, text + start, static_cast<int>(end - start), SQLITE_STATIC) != SQLITE_OK)
        return Fail(utils::sqlite::LastError(db.raw()));
      start = end;
    }
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      utils::Error e = utils::sqlite::LastError(db.raw());
      sqlite3_reset(st);
      return Fail(std::move(e));
    }
    sqlite3_reset(st);
  }
  return utils::Ok();
}

}  // namespace

namespace detail {

Status InsertEncrypted(Db& db, size_t count, const RowAppender& appendRow, const TableInsert& table,
                       size_t workers) {
  if (auto s = db.Exec("PRAGMA synchronous = OFF"); !s)
    return Fail(Wrapf(s.error(), "failed to set synchronous pragma: {}"));
  if (auto s = db.Exec("PRAGMA journal_mode = MEMORY"); !s)
    return Fail(Wrapf(s.error(), "failed to set journal_mode pragma: {}"));

  Transaction tx(db);
  if (auto s = tx.Begin(); !s) return Fail(Wrapf(s.error(), "failed to begin transaction: {}"));
  auto stmt = db.Prepare(table.insertSql);
  if (!stmt) return Fail(Wrapf(stmt.error(), "failed to prepare statement: {}"));
  const size_t columns = static_cast<size_t>(sqlite3_bind_parameter_count(stmt->raw()));

  const size_t n = workers ? workers : DefaultWorkers(std::thread::hardware_concurrency());
  std::optional<utils::Error> failure;
  {
    Pipeline pipe(count, WindowRuns(n));
    utils::WorkerPool pool(n, n);
    // Declared after the pool, so it runs first on every way out: the workers leave their loops, and the
    // pool can join them before the pipeline they use goes away.
    struct StopFirst {
      Pipeline& p;
      ~StopFirst() { p.Stop(); }
    } stopFirst{pipe};
    for (size_t w = 0; w < n; ++w)
      pool.Submit([&] {
        RunWorker(pipe, appendRow);
        return utils::Ok();
      });

    try {
      for (size_t run = 0; run < pipe.Runs(); ++run) {
        Slot* slot = pipe.Next();
        if (!slot) {
          auto e = pipe.Error();
          failure = Wrapf(e ? *e : utils::Error("workers stopped"), "encryption error: {}");
          break;
        }
        Status s = slot->values.ends.size() == slot->rows * columns
                       ? InsertRun(db, *stmt, *slot)
                       : Status(Fail(utils::Error("row does not match the columns")));
        if (!s) {
          failure = Wrapf(s.error(), table.insertFailFormat);
          break;
        }
        pipe.Written();
      }
    } catch (const std::exception& e) {
      failure = utils::Error(fmt::format(fmt::runtime(table.insertFailFormat), e.what()));
    }
    pipe.Stop();
    // Every row is written once the loop is through, so the commit goes ahead while the workers wind down;
    // they never touch the connection. On every way out the pool joins them before this call returns.
    if (!failure) {
      if (auto s = stmt->Finalize(); !s)
        failure = Wrapf(s.error(), "failed to commit transaction: {}");
      else if (auto c = tx.Commit(); !c)
        failure = Wrapf(c.error(), "failed to commit transaction: {}");
    }
    (void)pool.Wait();
  }
  if (failure) return Fail(std::move(*failure));
  return utils::Ok();
}

Status InsertEncrypted(Db& db, size_t count, const RowEncryptor& encryptRow, const TableInsert& table,
                       size_t workers) {
  return InsertEncrypted(
      db, count,
      [&](size_t i, RowValues& out) -> Status {
        auto row = encryptRow(i);
        if (!row) return Fail(row.error());
        for (const auto& v : *row) {
          out.text += v;
          out.EndValue();
        }
        return utils::Ok();
      },
      table, workers);
}

}  // namespace detail

utils::Result<Db> CreateEncryptedDatabase(const std::string& dir, const std::string& name) {
  const std::string path = utils::JoinPath(dir, name + ".db");
  // Always a new file of the agent's own: a name that exists (a planted link included) is refused, never
  // followed or reused.
  auto fd = utils::CreateNewFile(path, utils::PrivateFileMode);
  if (!fd) return Fail(Wrapf(fd.error(), "failed to open database: {}"));
  ::close(*fd);
  // Without the connection's own mutex: the handle is used by one thread at a time (the inserts' workers never
  // touch it), and the writer would otherwise take and release it around every bind and step.
  auto db = Db::Open(path, 5000, SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
  if (!db) return Fail(Wrapf(db.error(), "failed to open database: {}"));
  // Large pages: writing the export is bound by page writes, and 64 KiB pages write far fewer of them. Set before
  // the first table, while the file is empty; the file stays a plain SQLite file.
  if (auto s = db->Exec("PRAGMA page_size = 65536"); !s)
    return Fail(Wrapf(s.error(), "failed to set page_size pragma: {}"));
  // Opening is lazy about the file's contents; reading the schema proves it is a usable database.
  if (auto s = db->Exec("SELECT count(*) FROM sqlite_master"); !s)
    return Fail(Wrapf(s.error(), "failed to connect: {}"));
  // The inserts' own pragmas, already for the tables: each table created in a journaled, flushed transaction
  // of its own would cost more than writing thousands of rows.
  if (auto s = db->Exec("PRAGMA synchronous = OFF"); !s)
    return Fail(Wrapf(s.error(), "failed to set synchronous pragma: {}"));
  if (auto s = db->Exec("PRAGMA journal_mode = MEMORY"); !s)
    return Fail(Wrapf(s.error(), "failed to set journal_mode pragma: {}"));
  const std::pair<const char*, const char*> tables[] = {
      {"job_sessions", CreateJobSessions},
      {"policies", CreatePolicies},
      {"restore_evidences", CreateRestoreEvidences},
  };
  for (const auto& [table, sql] : tables) {
    if (auto s = db->Exec(sql); !s) {
      utils::Error inner = Wrapf(s.error(), fmt::format("failed to create {} table: {{}}", table));
      return Fail(Wrapf(inner, fmt::format("failed to create table {}: {{}}", table)));
    }
  }
  return db;
}

Status InsertJobSessions(Db& db, const std::vector<utils::JobSession>& jobSessions) {
  const std::string& secret = variables::SigningSecret;
  return detail::InsertEncrypted(
      db, jobSessions.size(),
      [&](size_t i, RowValues& out) { return encryptJobTo(jobSessions[i], secret, out); }, JobSessionsInsert);
}

Status InsertPolicies(Db& db, const std::vector<utils::Policy>& policies) {
  const std::string& secret = variables::SigningSecret;
  return detail::InsertEncrypted(
      db, policies.size(), [&](size_t i, RowValues& out) { return encryptPolicyTo(policies[i], secret, out); },
      PoliciesInsert);
}

Status InsertRestoreEvidences(Db& db, const std::vector<utils::RestoreEvidence>& restoreEvidences) {
  const std::string& secret = variables::SigningSecret;
  return detail::InsertEncrypted(
      db, restoreEvidences.size(),
      [&](size_t i, RowValues& out) { return encryptEvidenceTo(restoreEvidences[i], secret, out); },
      RestoreEvidencesInsert);
}

}  // namespace database
