#include "database/database.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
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

// Records travel the queues in short runs, so that a queue hand-over is paid once per run rather than once
// per record; a worker still checks for a stop between two records.
constexpr size_t RunLength = 16;

struct Run {
  size_t begin = 0, end = 0;
};

// The encrypted values of one run, back to back in one buffer: the writer binds them in place and frees one
// buffer per run rather than one text per value.
struct Encrypted {
  size_t begin = 0;
  size_t rows = 0;
  std::string values;
  std::vector<size_t> ends;  // end offset of each value, row after row
  std::optional<utils::Error> error;
};

// Owns the queues and tasks of one insert; on every way out it stops feeding, releases whoever waits on a
// queue and joins the feeder, so that the pool (destroyed right after) joins its workers.
class Pipeline {
 public:
  explicit Pipeline(size_t n) : records(2 * n), rows(4 * n) {}
  ~Pipeline() { Stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the feeder: the input in batches of BatchSize, each cut into runs that stay inside their batch.
  // The next batch is fed as soon as the previous one is on the queue, so the workers never wait for the
  // writer to finish a batch; returns the number of runs.
  size_t Feed(size_t count) {
    JoinFeeder();
    feeder_ = std::thread([this, count] {
      for (size_t batch = 0; batch < count; batch += detail::BatchSize) {
        const size_t end = std::min(count, batch + detail::BatchSize);
        for (size_t i = batch; i < end; i += RunLength)
          if (stopped.load(std::memory_order_relaxed) || !records.Push(Run{i, std::min(end, i + RunLength)}))
            return;
      }
    });
    size_t runs = 0;
    for (size_t batch = 0; batch < count; batch += detail::BatchSize)
      runs += (std::min(count, batch + detail::BatchSize) - batch + RunLength - 1) / RunLength;
    return runs;
  }
  void JoinFeeder() {
    if (feeder_.joinable()) feeder_.join();
  }
  void Stop() {
    stopped.store(true);
    records.Close();
    rows.Close();
    JoinFeeder();
  }

  utils::BoundedQueue<Run> records;
  utils::BoundedQueue<Encrypted> rows;
  std::atomic<bool> stopped{false};

 private:
  std::thread feeder_;
};

void RunWorker(Pipeline& p, const detail::RowEncryptor& encryptRow) {
  while (auto run = p.records.Pop()) {
    Encrypted item{run->begin, 0, {}, {}, std::nullopt};
    for (size_t i = run->begin; i < run->end; ++i) {
      if (p.stopped.load(std::memory_order_relaxed)) return;
      try {
        auto row = encryptRow(i);
        if (!row) {
          item.error = std::move(row.error());
          break;
        }
        if (item.values.empty()) {
          size_t size = 0;
          for (const auto& v : *row) size += v.size();
          item.values.reserve(size * (run->end - run->begin) * 5 / 4);
        }
        for (const auto& v : *row) {
          item.values += v;
          item.ends.push_back(item.values.size());
        }
        ++item.rows;
      } catch (const std::exception& e) {
        item.error = utils::Error(e.what());
        break;
      }
    }
    const bool failed = item.error.has_value();
    // Stop feeding and the other workers at once; the consumer still gets this item, then ends the operation.
    if (failed) p.stopped.store(true);
    if (!p.rows.Push(std::move(item)) || failed) return;
  }
}

// Writes the rows of one run with the prepared statement, binding the values where they lie.
Status InsertRun(Db& db, utils::sqlite::Stmt& stmt, const Encrypted& run) {
  sqlite3_stmt* st = stmt.raw();
  // Nothing may point into the run's buffer once it is freed, on any way out.
  struct Unbind {
    sqlite3_stmt* st;
    ~Unbind() { sqlite3_clear_bindings(st); }
  } unbind{st};
  const int columns = sqlite3_bind_parameter_count(st);
  size_t v = 0, start = 0;
  for (size_t r = 0; r < run.rows; ++r) {
    for (int c = 1; c <= columns; ++c, ++v) {
      const size_t end = run.ends[v];
      if (sqlite3_bind_text(st, c, run.values.data() + start, static_cast<int>(end - start), SQLITE_STATIC) !=
          SQLITE_OK)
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

Status InsertEncrypted(Db& db, size_t count, const RowEncryptor& encryptRow, const TableInsert& table,
                       size_t workers) {
  if (auto s = db.Exec("PRAGMA synchronous = OFF"); !s)
    return Fail(Wrapf(s.error(), "failed to set synchronous pragma: {}"));
  if (auto s = db.Exec("PRAGMA journal_mode = MEMORY"); !s)
    return Fail(Wrapf(s.error(), "failed to set journal_mode pragma: {}"));

  Transaction tx(db);
  if (auto s = tx.Begin(); !s) return Fail(Wrapf(s.error(), "failed to begin transaction: {}"));
  auto stmt = db.Prepare(table.insertSql);
  if (!stmt) return Fail(Wrapf(stmt.error(), "failed to prepare statement: {}"));

  size_t n = workers ? workers : std::max(1u, std::thread::hardware_concurrency());
  std::optional<utils::Error> failure;
  {
    utils::WorkerPool pool(n, n);
    Pipeline pipe(n);  // destroyed before the pool: stops the workers' loops so that the pool can join them
    for (size_t w = 0; w < n; ++w)
      pool.Submit([&] {
        RunWorker(pipe, encryptRow);
        return utils::Ok();
      });

    try {
      // Runs come back in the order the workers finish them; their rows are written in input order. The
      // queues bound how far the workers get ahead, and so how many runs wait here.
      std::map<size_t, Encrypted> ready;
      size_t next = 0;
      const size_t runs = pipe.Feed(count);
      for (size_t taken = 0; taken < runs && !failure; ++taken) {
        auto item = pipe.rows.Pop();
        if (!item) {
          failure = utils::Error("encryption error: workers stopped");
          break;
        }
        if (item->error) {
          failure = Wrapf(*item->error, "encryption error: {}");
          break;
        }
        const size_t begin = item->begin;
        ready.emplace(begin, std::move(*item));
        for (auto it = ready.find(next); it != ready.end() && !failure; it = ready.find(next)) {
          if (it->second.ends.size() != it->second.rows * static_cast<size_t>(sqlite3_bind_parameter_count(stmt->raw())))
            failure = utils::Error(fmt::format(fmt::runtime(table.insertFailFormat), "row does not match the columns"));
          else if (auto s = InsertRun(db, *stmt, it->second); !s)
            failure = Wrapf(s.error(), table.insertFailFormat);
          next += it->second.rows;
          ready.erase(it);
        }
      }
      if (!failure) pipe.JoinFeeder();
    } catch (const std::exception& e) {
      failure = utils::Error(fmt::format(fmt::runtime(table.insertFailFormat), e.what()));
    }
    pipe.Stop();
    (void)pool.Wait();
  }
  if (failure) return Fail(std::move(*failure));

  if (auto s = stmt->Finalize(); !s) return Fail(Wrapf(s.error(), "failed to commit transaction: {}"));
  if (auto s = tx.Commit(); !s) return Fail(Wrapf(s.error(), "failed to commit transaction: {}"));
  return utils::Ok();
}

}  // namespace detail

utils::Result<Db> CreateEncryptedDatabase(const std::string& dir, const std::string& name) {
  const std::string path = utils::JoinPath(dir, name + ".db");
  // Always a new file of the agent's own: a name that exists (a planted link included) is refused, never
  // followed or reused.
  auto fd = utils::CreateNewFile(path, utils::PrivateFileMode);
  if (!fd) return Fail(Wrapf(fd.error(), "failed to open database: {}"));
  ::close(*fd);
  auto db = Db::Open(path, 5000, SQLITE_OPEN_NOFOLLOW);
  if (!db) return Fail(Wrapf(db.error(), "failed to open database: {}"));
  // Large pages: writing the export is bound by page writes, and 64 KiB pages write far fewer of them. Set before
  // the first table, while the file is empty; the file stays a plain SQLite file.
  if (auto s = db->Exec("PRAGMA page_size = 65536"); !s)
    return Fail(Wrapf(s.error(), "failed to set page_size pragma: {}"));
  // Opening is lazy about the file's contents; reading the schema proves it is a usable database.
  if (auto s = db->Exec("SELECT count(*) FROM sqlite_master"); !s)
    return Fail(Wrapf(s.error(), "failed to connect: {}"));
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
      [&](size_t i) -> utils::Result<detail::Row> {
        auto r = encryptJob(jobSessions[i], secret);
        if (!r) return Fail(r.error());
        return detail::Row{std::move(r->policyName), std::move(r->status),    std::move(r->startTime),
                           std::move(r->endTime),    std::move(r->size),      std::move(r->sessionId),
                           std::move(r->level),      std::move(r->expirationAt), std::move(r->typeField),
                           std::move(r->assets),     std::move(r->logs)};
      },
      JobSessionsInsert);
}

Status InsertPolicies(Db& db, const std::vector<utils::Policy>& policies) {
  const std::string& secret = variables::SigningSecret;
  return detail::InsertEncrypted(
      db, policies.size(),
      [&](size_t i) -> utils::Result<detail::Row> {
        auto r = encryptPolicy(policies[i], secret);
        if (!r) return Fail(r.error());
        return detail::Row{std::move(r->policyName), std::move(r->assetName)};
      },
      PoliciesInsert);
}

Status InsertRestoreEvidences(Db& db, const std::vector<utils::RestoreEvidence>& restoreEvidences) {
  const std::string& secret = variables::SigningSecret;
  return detail::InsertEncrypted(
      db, restoreEvidences.size(),
      [&](size_t i) -> utils::Result<detail::Row> {
        auto r = encryptEvidence(restoreEvidences[i], secret);
        if (!r) return Fail(r.error());
        return detail::Row{std::move(r->sessionId), std::move(r->startTime), std::move(r->endTime),
                           std::move(r->status), std::move(r->size)};
      },
      RestoreEvidencesInsert);
}

}  // namespace database
