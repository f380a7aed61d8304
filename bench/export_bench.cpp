// Export file throughput: N job sessions written by the real encrypted export, and the same rows written to a
// new file by a plain prepared-statement loop of the same shape (same page size and pragmas, the same three
// tables, one transaction), in one run. Both timings run from creating the file to the commit.
// Usage: bench_export_bench [--rounds=R] [--floor] [--encrypted-only] [N ...]
//   (default 3 rounds, N = 10000 100000). Each size is run R times, alternating plain and encrypted, on fresh
//   data each round; the best round of each is reported, since other load on the machine only ever slows a
//   round down. --floor also times the plain loop over values encrypted beforehand (SQLite alone on the
//   encrypted bytes: the most the writer could reach); --encrypted-only skips the plain loop (for profiling).
//   The last line is the ratio at the largest N.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.h"
#include "database/encrypt.h"
#include "utils/records.h"
#include "utils/sqlite.h"
#include "variables/variables.h"

namespace {

constexpr const char* kBenchSecret = "BenchKy1-BenchKy2-BenchKy3-BenchKy4-BenchKy5-BenchKy6-BenchKy7-BenchKy8";

long PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;  // ru_maxrss is in KiB on Linux
}

// Field sizes as importers produce them: a few dozen policy names, a handful of statuses and levels, a UUID
// session id, one to four assets and three to ten log entries of 60 to 400 bytes each.
std::vector<utils::JobSession> MakeJobs(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  static const char* statuses[] = {"success", "failed", "warning", "running"};
  static const char* levels[] = {utils::JobLevelFull, utils::JobLevelIncremental, utils::JobLevelDifferential};
  static const char* words[] = {"backup", "volume", "snapshot", "completed", "transferred", "catalog", "media",
                                "client", "retrying", "written", "verified", "stream", "deduplicated", "bytes"};
  std::vector<utils::JobSession> jobs;
  jobs.reserve(n);
  const int64_t base = 1714557600 + static_cast<int64_t>(seed) * 10000000;
  for (size_t i = 0; i < n; ++i) {
    utils::JobSession s;
    s.PolicyName = fmt::format("Prod-{}-Daily-Backup-Policy", pick(40));
    s.Status = statuses[pick(4)];
    s.StartTime = base + static_cast<int64_t>(i) * 60;
    s.EndTime = s.StartTime + static_cast<int64_t>(pick(7200));
    s.Size = std::to_string(rng() % 5000000000000ULL);
    s.SessionId = fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:012x}", rng() & 0xffffffff, rng() & 0xffff,
                              rng() & 0xfff, rng() & 0xfff, rng() & 0xffffffffffffULL);
    s.Level = levels[pick(3)];
    s.ExpirationAt = pick(10) == 0 ? 0 : s.StartTime + 30 * 86400;
    s.Type = utils::JobTypeBackup;
    std::vector<utils::JobSessionAsset> assets;
    for (size_t a = 0, k = 1 + pick(4); a < k; ++a)
      assets.push_back({fmt::format("srv-{:05d}.corp.example.internal", pick(20000))});
    s.Assets = utils::AssetsJson(assets);
    std::vector<utils::JobSessionLog> logs;
    for (size_t l = 0, k = 3 + pick(8); l < k; ++l) {
      std::string msg;
      for (size_t len = 60 + pick(340); msg.size() < len;) (msg += words[pick(14)]) += ' ';
      logs.push_back({std::to_string(s.StartTime + static_cast<int64_t>(l)), l % 4 == 3 ? "E1234" : "", msg});
    }
    s.Logs = utils::LogsJson(logs);
    jobs.push_back(std::move(s));
  }
  return jobs;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident memory of the process from /proc/self/status ("VmRSS" now, "VmHWM" its peak), in KiB.
long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') kib = std::atol(line + len + 1);
  std::fclose(f);
  return kib;
}

// Starts a new peak of resident memory from what is resident now.
void ResetPeakRss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}

struct Timing {
  double wall = 0, cpu = 0;
};

template <typename F>
Timing Timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuSeconds();
  f();
  return {Seconds(std::chrono::steady_clock::now() - t0), CpuSeconds() - c0};
}

void Check(utils::Status s) {
  if (!s) throw std::runtime_error(s.error().text());
}

// The export file's shape, as a plain SQLite file would be made: page size and pragmas, the three tables.
utils::sqlite::Db CreatePlainFile(const std::string& path) {
  auto db = utils::sqlite::Db::Open(path, 5000, SQLITE_OPEN_NOMUTEX);  // as the export opens its file
  if (!db) throw std::runtime_error(db.error().text());
  Check(db->Exec("PRAGMA page_size = 65536"));
  Check(db->Exec("PRAGMA synchronous = OFF"));
  Check(db->Exec("PRAGMA journal_mode = MEMORY"));
  Check(db->Exec("CREATE TABLE IF NOT EXISTS job_sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, policy_name TEXT "
                 "NOT NULL, status TEXT NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL, size TEXT "
                 "NOT NULL, session_id TEXT NOT NULL, level TEXT NOT NULL, expiration_at INTEGER NOT NULL, type "
                 "TEXT NOT NULL, assets TEXT NOT NULL, logs TEXT NOT NULL)"));
  Check(db->Exec("CREATE TABLE IF NOT EXISTS policies (id INTEGER PRIMARY KEY AUTOINCREMENT, policy_name TEXT NOT "
                 "NULL, asset_name TEXT NOT NULL)"));
  Check(db->Exec("CREATE TABLE IF NOT EXISTS restore_evidences (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id "
                 "TEXT NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL, status TEXT NOT NULL, size "
                 "TEXT NOT NULL)"));
  return std::move(*db);
}

// The insert's shape: its pragmas, one transaction, one prepared statement, values bound where they lie (no
// copy), as the export binds its encrypted values. bind(stmt, i) binds the values of row i.
template <typename Bind>
void PlainRows(utils::sqlite::Db& db, size_t n, Bind&& bind) {
  Check(db.Exec("PRAGMA synchronous = OFF"));
  Check(db.Exec("PRAGMA journal_mode = MEMORY"));
  Check(db.Exec("BEGIN"));
  auto st = db.Prepare(
      "INSERT INTO job_sessions (policy_name, status, start_time, end_time, size, session_id, level, expiration_at, "
      "type, assets, logs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) throw std::runtime_error(st.error().text());
  sqlite3_stmt* raw = st->raw();
  for (size_t i = 0; i < n; ++i) {
    bind(raw, i);
    if (sqlite3_step(raw) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.raw()));
    sqlite3_reset(raw);
  }
  Check(st->Finalize());
  Check(db.Exec("COMMIT"));
}

void BindText(sqlite3_stmt* st, int c, std::string_view v) {
  sqlite3_bind_text(st, c, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// The baseline: the same rows as plain values, numbers as integers.
void PlainInsert(const std::string& path, const std::vector<utils::JobSession>& jobs) {
  auto db = CreatePlainFile(path);
  PlainRows(db, jobs.size(), [&](sqlite3_stmt* st, size_t i) {
    const auto& j = jobs[i];
    BindText(st, 1, j.PolicyName), BindText(st, 2, j.Status), sqlite3_bind_int64(st, 3, j.StartTime);
    sqlite3_bind_int64(st, 4, j.EndTime), BindText(st, 5, j.Size), BindText(st, 6, j.SessionId);
    BindText(st, 7, j.Level), sqlite3_bind_int64(st, 8, j.ExpirationAt), BindText(st, 9, j.Type);
    BindText(st, 10, j.Assets), BindText(st, 11, j.Logs);
  });
}

// SQLite alone on the encrypted bytes: the rows sealed beforehand (not timed), then written by the plain loop.
Timing FloorInsert(const std::string& path, const std::vector<utils::JobSession>& jobs) {
  std::vector<database::RowValues> rows(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) Check(database::encryptJobTo(jobs[i], kBenchSecret, rows[i]));
  return Timed([&] {
    auto db = CreatePlainFile(path);
    PlainRows(db, rows.size(), [&](sqlite3_stmt* st, size_t i) {
      for (int c = 0; c < 11; ++c) BindText(st, c + 1, rows[i].Value(static_cast<size_t>(c)));
    });
  });
}

void EncryptedInsert(const std::string& dir, const std::string& name, const std::vector<utils::JobSession>& jobs) {
  auto db = database::CreateEncryptedDatabase(dir, name);
  if (!db) throw std::runtime_error(db.error().text());
  Check(database::InsertJobSessions(*db, jobs));
}

struct Best {
  Timing t{1e300, 1e300};
  void Add(Timing r) {
    t.wall = std::min(t.wall, r.wall);
    t.cpu = std::min(t.cpu, r.cpu);
  }
};

}  // namespace

int main(int argc, char** argv) {
  variables::SigningSecret = kBenchSecret;
  std::vector<size_t> sizes;
  int rounds = 3;
  bool floor = false, encryptedOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--rounds=")) rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a == "--floor") floor = true;
    else if (a == "--encrypted-only") encryptedOnly = true;
    else sizes.push_back(std::strtoull(a.c_str(), nullptr, 10));
  }
  if (sizes.empty()) sizes = {10000, 100000};

  std::string dir = (std::filesystem::temp_directory_path() / "export-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  fmt::print("processors: {}, load average at start: {:.2f}\n", std::thread::hardware_concurrency(), load[0]);
  double ratio = 0;
  try {
    unsigned seed = 1;
    for (size_t n : sizes) {
      Best plain, enc, flr;
      long exportPeakKiB = 0;
      for (int r = 0; r < rounds; ++r) {
        // Fresh data every round: the process-wide cache would otherwise already hold this round's unique
        // values, which no real export meets.
        auto jobs = MakeJobs(n, seed++);
        if (r == 0) {
          size_t bytes = 0;
          for (const auto& j : jobs)
            bytes += j.PolicyName.size() + j.Status.size() + j.Size.size() + j.SessionId.size() + j.Level.size() +
                     j.Type.size() + j.Assets.size() + j.Logs.size() + 30;
          fmt::print("N = {}: about {} bytes of plaintext per job session\n", n, bytes / (n ? n : 1));
        }
        const std::string plainPath = fmt::format("{}/plain_{}_{}.db", dir, n, r);
        const std::string encName = fmt::format("export_{}_{}", n, r);
        Timing p{};
        if (!encryptedOnly) {
          p = Timed([&] { PlainInsert(plainPath, jobs); });
          plain.Add(p);
          std::filesystem::remove(plainPath);
        }
        // The export's own memory: its peak above what the process held before it (the input above all).
        const long before = StatusKiB("VmRSS");
        ResetPeakRss();
        const Timing e = Timed([&] { EncryptedInsert(dir, encName, jobs); });
        exportPeakKiB = std::max(exportPeakKiB, StatusKiB("VmHWM") - before);
        enc.Add(e);
        std::filesystem::remove(fmt::format("{}/{}.db", dir, encName));
        std::string line = fmt::format("  round {}: ", r + 1);
        if (!encryptedOnly) line += fmt::format("plain {:.0f} rows/s ({:.2f} s CPU), ", n / p.wall, p.cpu);
        line += fmt::format("encrypted {:.0f} rows/s ({:.2f} s CPU)", n / e.wall, e.cpu);
        if (floor) {
          const Timing f = FloorInsert(plainPath + ".floor", jobs);
          flr.Add(f);
          std::filesystem::remove(plainPath + ".floor");
          line += fmt::format(", floor {:.0f} rows/s", n / f.wall);
        }
        fmt::print("{}\n", line);
      }
      if (!encryptedOnly)
        fmt::print("  plain:     {:>10.0f} rows/s (best {:.3f} s, {:.3f} s CPU)\n", n / plain.t.wall, plain.t.wall,
                   plain.t.cpu);
      fmt::print("  encrypted: {:>10.0f} rows/s (best {:.3f} s, {:.3f} s CPU)\n", n / enc.t.wall, enc.t.wall,
                 enc.t.cpu);
      if (floor)
        fmt::print("  floor:     {:>10.0f} rows/s (best {:.3f} s; SQLite alone on the encrypted values)\n",
                   n / flr.t.wall, flr.t.wall);
      fmt::print("  export's own peak above its input: {} MiB; process peak RSS so far: {} MiB\n",
                 exportPeakKiB / 1024, PeakRssMiB());
      if (!encryptedOnly) {
        ratio = plain.t.wall / enc.t.wall;
        fmt::print("  ratio at N = {}: {:.2f} (CPU {:.2f})\n", n, ratio, plain.t.cpu / enc.t.cpu);
      }
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "benchmark failed: {}\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  getloadavg(load, 3);
  fmt::print("load average at end: {:.2f}\n", load[0]);
  if (!encryptedOnly) fmt::print("encrypted/plain ratio: {:.2f}\n", ratio);
  return 0;
}
