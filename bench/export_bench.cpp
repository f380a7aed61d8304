// Export file throughput: N job sessions written by the real encrypted export, and the same rows inserted
// without encryption by a plain prepared-statement loop in one transaction (same pragmas), in one run.
// Usage: bench_export_bench [--rounds=R] [N ...]   (default 3 rounds, N = 10000 100000). Each size is run R
// times, alternating plain and encrypted; the best round of each is reported, since other load on the machine
// only ever slows a round down. The last line is the ratio at the largest N.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/database.h"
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

// The baseline: the same columns, plain values, one prepared statement in one transaction.
double PlainInsert(const std::string& path, const std::vector<utils::JobSession>& jobs) {
  auto db = utils::sqlite::Db::Open(path);
  if (!db) throw std::runtime_error(db.error().text());
  auto check = [](utils::Status s) {
    if (!s) throw std::runtime_error(s.error().text());
  };
  check(db->Exec("PRAGMA page_size = 65536"));  // as the export file
  check(db->Exec("CREATE TABLE IF NOT EXISTS job_sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, policy_name TEXT "
                 "NOT NULL, status TEXT NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL, size TEXT "
                 "NOT NULL, session_id TEXT NOT NULL, level TEXT NOT NULL, expiration_at INTEGER NOT NULL, type "
                 "TEXT NOT NULL, assets TEXT NOT NULL, logs TEXT NOT NULL)"));
  const auto t0 = std::chrono::steady_clock::now();
  check(db->Exec("PRAGMA synchronous = OFF"));
  check(db->Exec("PRAGMA journal_mode = MEMORY"));
  check(db->Exec("BEGIN"));
  auto st = db->Prepare(
      "INSERT INTO job_sessions (policy_name, status, start_time, end_time, size, session_id, level, expiration_at, "
      "type, assets, logs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) throw std::runtime_error(st.error().text());
  // Values are bound where they lie (no copy), as the export binds its encrypted values.
  sqlite3_stmt* raw = st->raw();
  for (const auto& j : jobs) {
    int c = 0;
    auto text = [&](const std::string& v) {
      sqlite3_bind_text(raw, ++c, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    auto number = [&](int64_t v) { sqlite3_bind_int64(raw, ++c, v); };
    text(j.PolicyName), text(j.Status), number(j.StartTime), number(j.EndTime), text(j.Size), text(j.SessionId);
    text(j.Level), number(j.ExpirationAt), text(j.Type), text(j.Assets), text(j.Logs);
    if (sqlite3_step(raw) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db->raw()));
    sqlite3_reset(raw);
  }
  check(st->Finalize());
  check(db->Exec("COMMIT"));
  return Seconds(std::chrono::steady_clock::now() - t0);
}

double EncryptedInsert(const std::string& dir, const std::string& name, const std::vector<utils::JobSession>& jobs) {
  const auto t0 = std::chrono::steady_clock::now();
  auto db = database::CreateEncryptedDatabase(dir, name);
  if (!db) throw std::runtime_error(db.error().text());
  if (auto s = database::InsertJobSessions(*db, jobs); !s) throw std::runtime_error(s.error().text());
  return Seconds(std::chrono::steady_clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  variables::SigningSecret = kBenchSecret;
  std::vector<size_t> sizes;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--rounds=")) rounds = std::max(1, std::atoi(a.c_str() + 9));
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
      double plain = 0, enc = 0;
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
        const double p = PlainInsert(plainPath, jobs);
        const double e = EncryptedInsert(dir, encName, jobs);
        fmt::print("  round {}: plain {:.0f} rows/s, encrypted {:.0f} rows/s\n", r + 1, n / p, n / e);
        plain = r == 0 ? p : std::min(plain, p);
        enc = r == 0 ? e : std::min(enc, e);
        std::filesystem::remove(plainPath);
        std::filesystem::remove(fmt::format("{}/{}.db", dir, encName));
      }
      fmt::print("  plain:     {:>10.0f} rows/s (best {:.3f} s)\n", n / plain, plain);
      fmt::print("  encrypted: {:>10.0f} rows/s (best {:.3f} s)\n", n / enc, enc);
      fmt::print("  peak RSS so far: {} MiB\n", PeakRssMiB());
      ratio = plain / enc;
      fmt::print("  ratio at N = {}: {:.2f}\n", n, ratio);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "benchmark failed: {}\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  fmt::print("encrypted/plain ratio: {:.2f}\n", ratio);
  return 0;
}
