#include "database/database.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "database/encrypt.h"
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

struct Encrypted {
  size_t begin = 0;
  std::vector<detail::Row> rows;
  std::optional<utils::Error> error;
};

// Owns the queues and tasks of one insert; on every way out it stops feeding, releases whoever waits on a
// queue and joins the feeder, so that the pool (destroyed right after) joins its workers.
class Pipeline {
 public:
  explicit Pipeline(size_t n) : records(n), rows(n) {}
  ~Pipeline() { Stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the feeder of one batch; returns the number of runs it will put on the queue.
  size_t Feed(size_t begin, size_t end) {
    JoinFeeder();
    feeder_ = std::thread([this, begin, end] {
      for (size_t i = begin; i < end; i += RunLength)
        if (stopped.load(std::memory_order_relaxed) || !records.Push(Run{i, std::min(end, i + RunLength)})) return;
    });
    return (end - begin + RunLength - 1) / RunLength;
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
    Encrypted item{run->begin, {}, std::nullopt};
    item.rows.reserve(run->end - run->begin);
    for (size_t i = run->begin; i < run->end; ++i) {
      if (p.stopped.load(std::memory_order_relaxed)) return;
      try {
        auto row = encryptRow(i);
        if (!row) {
          item.error = std::move(row.error());
          break;
        }
        item.rows.push_back(std::move(*row));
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

Status Insert(utils::sqlite::Stmt& stmt, detail::Row& row) {
  std::vector<utils::sqlite::Value> args;
  args.reserve(row.size());
  for (auto& v : row) args.emplace_back(std::move(v));
  if (auto s = stmt.Bind(args); !s) return s;
  if (auto s = stmt.Step(); !s) return Fail(s.error());
  return stmt.Reset();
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
      // Runs come back in the order the workers finish them; their rows are written in input order.
      std::vector<std::optional<Encrypted>> ready;
      for (size_t begin = 0; begin < count && !failure; begin += BatchSize) {
        const size_t end = std::min(count, begin + BatchSize);
        const size_t runs = pipe.Feed(begin, end);
        ready.assign(runs, std::nullopt);
        size_t next = 0;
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
          const size_t slot = (item->begin - begin) / RunLength;
          ready[slot] = std::move(*item);
          for (; next < runs && ready[next] && !failure; ++next) {
            for (Row& row : ready[next]->rows) {
              if (auto s = Insert(*stmt, row); !s) {
                failure = Wrapf(s.error(), table.insertFailFormat);
                break;
              }
            }
            ready[next].reset();
          }
        }
        if (!failure) pipe.JoinFeeder();
      }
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
  auto db = Db::Open(utils::JoinPath(dir, name + ".db"));
  if (!db) return Fail(Wrapf(db.error(), "failed to open database: {}"));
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
