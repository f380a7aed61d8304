/*
 * Exercises the encrypted export end to end against real files in a temporary folder. Rows go in
 * through the three insert functions, or through detail::InsertEncrypted where a test must choose
 * the worker count or make encryption fail. They come back through ReadExportFile, through
 * DecryptValue or as raw column text. The signing secret has to be set before the first insert,
 * because the key comes from it and the cipher then stays for the whole process, as do the sealed
 * texts that job sessions share. Failure tests also compare thread counts before and after, to
 * show that no worker outlives a call.
 */
#include "database/database.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "database/encrypt.h"
#include "support/database/export_reader.h"
#include "support/support.h"
#include "utils/crypto.h"
#include "variables/variables.h"

namespace {

using database::ExportFile;
using utils::JobSession;
using utils::Policy;
using utils::RestoreEvidence;

// The cipher is built once per process, so every test runs under this one secret.
constexpr const char* kSecret = "Qw3rTy12-As4fGh56-Zx7cVb89-Pl0kMn12-Ui3yTr45-Ew6qAs78-Df9gHj01-Kl2zXc34";

// Linux lists one directory per thread under /proc/self/task, the calling thread included. The
// figure covers the whole process, so tests compare it with an earlier reading and not with a
// fixed number.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once the operation's threads are gone. The kernel may still list a thread for a moment
// after it was joined, so the count is read again for a bounded while; a thread left waiting never goes.
size_t ThreadCountAfter(size_t before) {
  // Returns at once when the first reading is already down to the old count. Otherwise it sleeps 1
  // ms up to 2000 times, so a worker that never ends costs about two seconds and then shows as a
  // count that is too high.
  size_t n = ThreadCount();
  for (int i = 0; i < 2000 && n > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = ThreadCount();
  }
  return n;
}

// Collects the first column of each row as text. A query that does not prepare marks the test as
// failed and gives an empty list. A step that fails ends the list just as the last row does, so
// the size is worth checking before indexing.
std::vector<std::string> Column(utils::sqlite::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = db.Prepare(sql);
  EXPECT_TRUE(st) << st.error().text();
  while (st) {
    auto more = st->Step();
    if (!more || !*more) break;
    out.push_back(st->Text(0));
  }
  return out;
}

// Gives -1 when the query cannot be prepared or stepped, so a failed query is not mistaken for an
// empty table by tests that expect 0.
int64_t Count(utils::sqlite::Db& db, const std::string& table) {
  auto st = db.Prepare("SELECT count(*) FROM " + table);
  if (!st || !st->Step().value_or(false)) return -1;
  return st->Int(0);
}

// Builds the same record for the same i. Some fields repeat (seven policy names, two statuses)
// while the session id is unique. Job(3) is policy-3, success, size 3072 and no expiry; Job(5) is
// the first after Job(0) with status failed. The sharing test relies on Job(1), Job(2) and Job(3)
// having equal statuses.
JobSession Job(int i) {
  JobSession s;
  s.PolicyName = "policy-" + std::to_string(i % 7);
  s.Status = i % 5 == 0 ? "failed" : "success";
  s.StartTime = 1700000000 + i;
  s.EndTime = 1700000600 + i;
  s.Size = std::to_string(1024 * i);
  s.SessionId = "session-" + std::to_string(i);
  s.Level = utils::JobLevelFull;
  // Every third record has no expiry, so the large tests also cover the zero that is exported as
  // empty text.
  s.ExpirationAt = i % 3 == 0 ? 0 : 1800000000 + i;
  s.Type = utils::JobTypeBackup;
  s.Assets = utils::AssetsJson({{"vm-" + std::to_string(i)}});
  s.Logs = utils::LogsJson({{std::to_string(1700000000 + i), "", "message " + std::to_string(i)}});
  return s;
}

// Each test gets its own fixture object and so its own folder. That lets them all use the same
// default file name although an existing name is refused.
class ExportFileTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the secret is in place whichever test happens to insert first
  // and builds the cipher.
  void SetUp() override { variables::SigningSecret = kSecret; }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty handle is returned.
  utils::sqlite::Db Create(const std::string& name = "corvenal_2024-05-01_10-00-00_") {
    auto db = database::CreateEncryptedDatabase(dir.path(), name);
    EXPECT_TRUE(db) << db.error().text();
    return db ? std::move(*db) : utils::sqlite::Db();
  }
  // Reads the file by its path, not through the handle the test may still hold open, so it sees
  // what the inserts have committed.
  ExportFile Read(const std::string& name = "corvenal_2024-05-01_10-00-00_") {
    auto f = database::ReadExportFile(dir.file(name + ".db"), kSecret);
    EXPECT_TRUE(f) << f.error().text();
    return f ? *f : ExportFile{};
  }

  testsupport::TempDir dir;
};

TEST_F(ExportFileTest, EmptyListsGiveTheThreeTablesWithTheirColumns) {
  auto db = Create();
  ASSERT_TRUE(database::InsertJobSessions(db, {}));
  ASSERT_TRUE(database::InsertPolicies(db, {}));
  ASSERT_TRUE(database::InsertRestoreEvidences(db, {}));

  // AUTOINCREMENT makes SQLite add its own sqlite_sequence table, which the name filter leaves
  // out. Ordering by rowid lists the tables as they were created.
  EXPECT_EQ(Column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY rowid"),
            (std::vector<std::string>{"job_sessions", "policies", "restore_evidences"}));
  EXPECT_EQ(Column(db, "PRAGMA page_size"), (std::vector<std::string>{"65536"})) << "large pages, set before the tables";
  auto columns = [&](const std::string& table) {
    // Folds each column into one string, such as "id INTEGER PK" or "status TEXT NN"; the primary
    // key mark wins over the not-null mark. The name notnull is quoted because it is also an SQL
    // keyword.
    return Column(db, "SELECT name || ' ' || type || (CASE WHEN pk THEN ' PK' WHEN \"notnull\" THEN ' NN' "
                      "ELSE '' END) FROM pragma_table_info('" + table + "') ORDER BY cid");
  };
  EXPECT_EQ(columns("job_sessions"),
            (std::vector<std::string>{"id INTEGER PK", "policy_name TEXT NN", "status TEXT NN",
                                      "start_time INTEGER NN", "end_time INTEGER NN", "size TEXT NN",
                                      "session_id TEXT NN", "level TEXT NN", "expiration_at INTEGER NN",
                                      "type TEXT NN", "assets TEXT NN", "logs TEXT NN"}));
  EXPECT_EQ(columns("policies"),
            (std::vector<std::string>{"id INTEGER PK", "policy_name TEXT NN", "asset_name TEXT NN"}));
  EXPECT_EQ(columns("restore_evidences"),
            (std::vector<std::string>{"id INTEGER PK", "session_id TEXT NN", "start_time INTEGER NN",
                                      "end_time INTEGER NN", "status TEXT NN", "size TEXT NN"}));
  // The column listing does not reveal AUTOINCREMENT, so the stored CREATE statement itself is
  // compared, down to its spacing.
  EXPECT_EQ(Column(db, "SELECT sql FROM sqlite_master WHERE name = 'policies'"),
            (std::vector<std::string>{"CREATE TABLE policies (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "policy_name TEXT NOT NULL, asset_name TEXT NOT NULL)"}));
  EXPECT_EQ(Count(db, "job_sessions") + Count(db, "policies") + Count(db, "restore_evidences"), 0);
}

TEST_F(ExportFileTest, ValuesDecryptToTheirPlaintexts) {
  const std::vector<JobSession> jobs = {
      {"Daily VM", "success", 1714557600, 1714561200, "1073741824", "s-1", "full", 1717236000, "backup",
       R"([{"name":"vm-01"}])", R"([{"date":"1714557600","error_code":"","message":"started"}])"},
      // no expiry, times before 1970, empty texts and non-ASCII bytes
      {"", "failed", -86400, 0, "", "", "incremental", 0, "copy", "[]", ""},
      {"Pólitica ü", "warning", 0, -1, "0", "s-3", "not_defined", -3600, "archive", "[]", "[]"},
  };
  const std::vector<Policy> policies = {{"Daily VM", "vm-01"}, {"Daily VM", ""}};
  const std::vector<RestoreEvidence> restores = {{"r-1", 1714557600, -5, "success", "42"},
                                                 {"", 0, 0, "", ""}};
  auto db = Create();
  ASSERT_TRUE(database::InsertJobSessions(db, jobs));
  ASSERT_TRUE(database::InsertPolicies(db, policies));
  ASSERT_TRUE(database::InsertRestoreEvidences(db, restores));

  ExportFile f = Read();
  using J = database::ExportJobSession;
  // Zero means "none" for the expiry alone: the second job's ExpirationAt of 0 comes back as empty
  // text, while an EndTime or StartTime of 0 comes back as "0". A negative expiry such as -3600 is
  // kept as a number.
  EXPECT_EQ(f.jobSessions,
            (std::vector<J>{
                {1, "Daily VM", "success", "1714557600", "1714561200", "1073741824", "s-1", "full", "1717236000",
                 "backup", R"([{"name":"vm-01"}])", R"([{"date":"1714557600","error_code":"","message":"started"}])"},
                {2, "", "failed", "-86400", "0", "", "", "incremental", "", "copy", "[]", ""},
                {3, "Pólitica ü", "warning", "0", "-1", "0", "s-3", "not_defined", "-3600", "archive", "[]", "[]"},
            }));
  EXPECT_EQ(f.policies, (std::vector<database::ExportPolicy>{{1, "Daily VM", "vm-01"}, {2, "Daily VM", ""}}));
  EXPECT_EQ(f.restoreEvidences,
            (std::vector<database::ExportRestoreEvidence>{{1, "r-1", "1714557600", "-5", "success", "42"},
                                                          {2, "", "0", "0", "", ""}}));

  // Every stored value is base64 of nonce (12), tag (16) and ciphertext, opened under SHA-256 of the secret;
  // the empty text is exactly 28 bytes, 40 characters.
  const std::string key = utils::crypto::Sha256(kSecret);
  // Takes an empty text from each of three sources: an empty name in a job session, an expiry of
  // zero, and an empty asset name in a policy. All must have the same shape, so a missing expiry
  // is stored just like an empty string.
  for (const auto& v : Column(db, "SELECT policy_name FROM job_sessions WHERE id = 2 UNION ALL "
                                  "SELECT expiration_at FROM job_sessions WHERE id = 2 UNION ALL "
                                  "SELECT asset_name FROM policies WHERE id = 2")) {
    EXPECT_EQ(v.size(), 40u);
    auto raw = utils::crypto::Base64Decode(v);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 28u);
    auto plain = utils::crypto::AesGcmOpen(key, *raw);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, "");
  }
  // The time columns are declared INTEGER, but SQLite converts text to a number only when it reads
  // as one. Base64 of a sealed value does not, so it stays text.
  for (const auto& v : Column(db, "SELECT typeof(start_time) || typeof(expiration_at) FROM job_sessions"))
    EXPECT_EQ(v, "texttext");
}

// A product's catalogue may hold any bytes; the central server reads every value as text.
TEST_F(ExportFileTest, BytesThatAreNotUtf8AreSealedAsReplacementCharacters) {
  // The bytes 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that the end
  // of the string cuts short. Each of the three becomes one U+FFFD, written EF BF BD.
  const std::string bad = "Daily \xff\xfe\xc3";
  const std::string shown = "Daily \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  JobSession job{bad, "success", 1, 2, "0", bad, "full", 0, "backup", "[]", bad};
  auto db = Create();
  ASSERT_TRUE(database::InsertJobSessions(db, {job}));
  ASSERT_TRUE(database::InsertPolicies(db, {{bad, bad}}));
  ASSERT_TRUE(database::InsertRestoreEvidences(db, {{bad, 1, 2, bad, "0"}}));
  ExportFile f = Read();
  ASSERT_EQ(f.jobSessions.size(), 1u);
  EXPECT_EQ(f.jobSessions[0].policy_name, shown);
  EXPECT_EQ(f.jobSessions[0].session_id, shown);
  EXPECT_EQ(f.jobSessions[0].logs, shown);
  EXPECT_EQ(f.policies, (std::vector<database::ExportPolicy>{{1, shown, shown}}));
  ASSERT_EQ(f.restoreEvidences.size(), 1u);
  EXPECT_EQ(f.restoreEvidences[0].session_id, shown);
  EXPECT_EQ(f.restoreEvidences[0].status, shown);
}

TEST_F(ExportFileTest, EqualJobSessionValuesShareTheirTextAcrossFilesPolicyValuesDoNot) {
  {
    // The inner block ends the first handle's life before the second file is made, so any sharing
    // seen later comes from the process and not from an open database.
    auto db = Create("first");
    ASSERT_TRUE(database::InsertJobSessions(db, {Job(1), Job(2)}));
    ASSERT_TRUE(database::InsertPolicies(db, {{"Same", "a"}, {"Same", "b"}}));
    ASSERT_TRUE(database::InsertRestoreEvidences(db, {{"r", 1, 2, "success", "1"}, {"r", 1, 2, "success", "1"}}));
  }
  auto db = Create("second");
  ASSERT_TRUE(database::InsertJobSessions(db, {Job(3)}));

  auto first = utils::sqlite::Db::Open(dir.file("first.db"));
  ASSERT_TRUE(first);
  auto statuses = Column(*first, "SELECT status FROM job_sessions ORDER BY id");
  auto later = Column(db, "SELECT status FROM job_sessions");
  ASSERT_EQ(statuses.size(), 2u);
  ASSERT_EQ(later.size(), 1u);
  // Sealing again would draw a new nonce and give other bytes, so equal text shows that the value
  // already sealed was reused.
  EXPECT_EQ(statuses[0], statuses[1]);
  EXPECT_EQ(statuses[0], later[0]);  // same process, later file: byte-identical
  auto sessions = Column(*first, "SELECT session_id FROM job_sessions ORDER BY id");
  EXPECT_NE(sessions[0], sessions[1]);

  for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
           {"policies", "policy_name"}, {"restore_evidences", "session_id"}, {"restore_evidences", "status"}}) {
    auto values = Column(*first, "SELECT " + column + " FROM " + table + " ORDER BY id");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NE(values[0], values[1]) << table << "." << column << " must be sealed afresh";
    // The two texts must still open to the same value; otherwise their difference would say
    // nothing about fresh sealing.
    EXPECT_EQ(database::DecryptValue(values[0], kSecret).value(), database::DecryptValue(values[1], kSecret).value());
  }
}

TEST_F(ExportFileTest, ThousandsOfRowsAcrossBatchesArriveWholeAndInOrder) {
  std::vector<JobSession> jobs;
  for (int i = 0; i < 2500; ++i) jobs.push_back(Job(i));  // batches of 1000, 1000 and 500
  std::vector<Policy> policies;
  // 3001 is one past a multiple of 1000, and the 1000 restore evidences below are exactly one, so
  // the input ends both just after a batch edge and right on it.
  for (int i = 0; i < 3001; ++i) policies.push_back({"p" + std::to_string(i % 13), "asset-" + std::to_string(i)});
  std::vector<RestoreEvidence> restores;
  for (int i = 0; i < 1000; ++i) restores.push_back({"r" + std::to_string(i), i, i + 1, "success", "7"});

  const size_t threadsBefore = ThreadCount();
  auto db = Create();
  ASSERT_TRUE(database::InsertJobSessions(db, jobs));
  ASSERT_TRUE(database::InsertPolicies(db, policies));
  ASSERT_TRUE(database::InsertRestoreEvidences(db, restores));
  EXPECT_EQ(ThreadCountAfter(threadsBefore), threadsBefore);

  ExportFile f = Read();
  // The sizes are asserted first because the loops below index the read rows by the input's
  // length.
  ASSERT_EQ(f.jobSessions.size(), jobs.size());
  ASSERT_EQ(f.policies.size(), policies.size());
  ASSERT_EQ(f.restoreEvidences.size(), restores.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto want = database::ExpectedRow(jobs[i]);
    // Ids start at 1 in a new table, so input record i must be row i + 1. Comparing the id
    // together with the values proves the order as well as the content.
    want.id = static_cast<int64_t>(i + 1);
    ASSERT_EQ(f.jobSessions[i], want) << "row " << i;
  }
  for (size_t i = 0; i < policies.size(); ++i) {
    auto want = database::ExpectedRow(policies[i]);
    want.id = static_cast<int64_t>(i + 1);
    ASSERT_EQ(f.policies[i], want) << "row " << i;
  }
  for (size_t i = 0; i < restores.size(); ++i) {
    auto want = database::ExpectedRow(restores[i]);
    want.id = static_cast<int64_t>(i + 1);
    ASSERT_EQ(f.restoreEvidences[i], want) << "row " << i;
  }
}

// Runs are encrypted ahead of the writer into places that later runs reuse; whatever the number of workers and
// wherever the input ends against a run, every row arrives once, in input order, with its own values.
TEST_F(ExportFileTest, RowsKeepInputOrderForAnyWorkerCountAndLength) {
  // 19, 20 and 21 lie around 20 as 999 and 1001 lie around 1000, so the input ends short of a
  // round length, on it or past it. A count of 0 must succeed and write nothing.
  const size_t counts[] = {0, 1, 19, 20, 21, 999, 1001, 6007};
  const size_t workerCounts[] = {1, 2, 3, 16};
  for (size_t workers : workerCounts) {
    for (size_t count : counts) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " rows");
      // Each combination needs a name of its own, such as order_16_6007, since a name that exists
      // is refused.
      auto db = Create("order_" + std::to_string(workers) + "_" + std::to_string(count));
      // Calls the layer below InsertPolicies, which lets the test set the worker count. The
      // callback stands in for encryption and returns plain values, so the rows can be compared
      // without a key.
      auto st = database::detail::InsertEncrypted(
          db, count,
          [](size_t i) -> utils::Result<database::detail::Row> {
            // Values of different lengths, so that a value read from the wrong place shows.
            return database::detail::Row{"p" + std::to_string(i), std::string(i % 7, 'a') + std::to_string(i)};
          },
          {"INSERT INTO policies (policy_name, asset_name) VALUES (?, ?)", "failed to insert policy: {}"}, workers);
      ASSERT_TRUE(st) << st.error().text();
      auto names = Column(db, "SELECT policy_name || '/' || asset_name FROM policies ORDER BY id");
      ASSERT_EQ(names.size(), count);
      // Row 20, for example, must read "p20/aaaaaa20", since 20 % 7 is 6.
      for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(names[i], "p" + std::to_string(i) + "/" + std::string(i % 7, 'a') + std::to_string(i));
    }
  }
}

// A value no worker has seen yet reaches all of them at once in the first rows; the first text stored is the
// one every row carries.
TEST_F(ExportFileTest, AValueFirstSeenByManyWorkersAtOnceGetsOneText) {
  // Sealed texts of job sessions outlive a single file, so a common status such as "success" may
  // already have one from an earlier test. This value is used nowhere else here, which leaves the
  // first rows to compete for sealing it.
  const std::string status = "status-first-seen-here-" + std::to_string(::getpid());
  std::vector<JobSession> jobs;
  for (int i = 0; i < 3000; ++i) {
    jobs.push_back(Job(i));
    jobs.back().Status = status;
  }
  auto db = Create();
  ASSERT_TRUE(database::InsertJobSessions(db, jobs));
  // Had two workers each stored their own sealing, the nonces would differ and DISTINCT would
  // return more than one text.
  auto texts = Column(db, "SELECT DISTINCT status FROM job_sessions");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(database::DecryptValue(texts[0], kSecret).value(), status);
}

TEST_F(ExportFileTest, InsertFailureInTheMiddleRollsBackAndLeavesNoWorker) {
  auto db = Create();
  // The 1501st insert (second batch) fails inside SQLite.
  ASSERT_TRUE(db.Exec("CREATE TRIGGER stop_at_1500 BEFORE INSERT ON job_sessions "
                      "WHEN (SELECT count(*) FROM job_sessions) >= 1500 BEGIN SELECT RAISE(ABORT, 'disk on fire'); END"));
  // The trigger counts the rows already in the table, so the first 1500 inserts pass and the next
  // one aborts with its message.
  std::vector<JobSession> jobs;
  for (int i = 0; i < 2500; ++i) jobs.push_back(Job(i));

  const size_t threadsBefore = ThreadCount();
  auto st = database::InsertJobSessions(db, jobs);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "failed to insert job session: disk on fire");
  EXPECT_EQ(ThreadCountAfter(threadsBefore), threadsBefore);
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open. A count of 0
  // therefore shows that the insert rolled back itself, including the first batch, which had gone
  // in without error.
  EXPECT_EQ(Count(db, "job_sessions"), 0);

  // The handle is left outside any transaction: the next insert works.
  ASSERT_TRUE(db.Exec("DROP TRIGGER stop_at_1500"));
  ASSERT_TRUE(database::InsertJobSessions(db, {Job(1)}));
  EXPECT_EQ(Count(db, "job_sessions"), 1);
}

// A page the kernel refused fails the insert, never an export reported written. The file may not grow past
// 1 MiB here, in a copy of the test program.
TEST_F(ExportFileTest, AFileThatCannotGrowFailsTheInsert) {
  // Enough to pass the limit whatever the values are: 5000 rows of 11 sealed values, each at least
  // 40 characters, make 2,200,000 bytes against 1,048,576.
  std::vector<JobSession> jobs;
  for (int i = 0; i < 5000; ++i) jobs.push_back(Job(i));
  const std::string said = testsupport::InChild([&] {
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that SQLite can report.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are lowered together, and an unprivileged process cannot raise the hard
    // one again. The limit must therefore stay out of the main test process.
    const rlimit limit{1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    auto db = database::CreateEncryptedDatabase(dir.path(), "corvenal_2024-05-01_10-00-00_");
    if (!db) return "create: " + db.error().text();
    auto st = database::InsertJobSessions(*db, jobs);
    return st ? std::string("written") : st.error().text();
  });
  // SQLite may write changed pages while rows are still going in, or hold them until the commit.
  // The refused write can surface at either point, and both messages are accepted.
  EXPECT_TRUE(said.starts_with("failed to insert job session: disk I/O error") ||
              (said.starts_with("failed to commit transaction: ") && said.ends_with("disk I/O error")))
      << said;
}

TEST_F(ExportFileTest, EncryptionFailureStopsFeedingAndEndsEveryTask) {
  // One way for encryption to fail: at record failAt the callback either returns an error or
  // throws, with the given number of workers. Both ways must come back as an ordinary error with
  // the same "encryption error: " prefix.
  struct Case {
    const char* name;
    size_t failAt;
    bool throws;
    size_t workers;
    std::string want;
  };
  const std::string randFailure = "encryption error: crypto/rand: cannot read random bytes";
  const std::vector<Case> cases = {
      {"first record", 0, false, 4, randFailure},
      {"middle of second batch", 1500, false, 4, randFailure},
      {"last record", 2499, false, 4, randFailure},
      {"encryptor throws", 1500, true, 4, "encryption error: bad record"},
      // With one worker nothing else is in hand when the failure comes back, so not one more record may
      // be encrypted.
      {"one worker", 1500, false, 1, randFailure},
      {"one worker, throwing", 10, true, 1, "encryption error: bad record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = Create(c.name);
    const size_t threadsBefore = ThreadCount();
    // Both variables are atomic because the callback may run on several workers at once.
    std::atomic<bool> failing{false};
    std::atomic<size_t> lateCalls{0};
    auto st = database::detail::InsertEncrypted(
        db, 2500,
        [&](size_t i) -> utils::Result<database::detail::Row> {
          // Counted before the failure is flagged, so the failing call does not count itself; only
          // calls that start afterwards do.
          if (failing) ++lateCalls;
          if (i == c.failAt) {
            failing = true;
            if (c.throws) throw std::runtime_error("bad record");
            return utils::Failf("crypto/rand: cannot read random bytes");
          }
          return database::detail::Row{"a", "b"};
        },
        {"INSERT INTO policies (policy_name, asset_name) VALUES (?, ?)", "failed to insert policy: {}"}, c.workers);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(ThreadCountAfter(threadsBefore), threadsBefore);
    // Holds for the failure at record 2499 too, where earlier batches may already have been
    // inserted in the open transaction.
    EXPECT_EQ(Count(db, "policies"), 0);
    // With several workers, others may rightly be in the middle of their records when the failure
    // occurs, so late calls are checked for a single worker only.
    if (c.workers == 1) {
      EXPECT_EQ(lateCalls.load(), 0u) << "feeding goes on after the failure";
    }
  }
}

TEST_F(ExportFileTest, OpeningFailuresAndExistingNames) {
  // Missing parent folders are not created; the open fails instead.
  auto missing = database::CreateEncryptedDatabase(dir.file("no/such/folder"), "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("failed to open database: ")) << missing.error().text();

  // Every name that exists is refused and left as it was: a file, an earlier export, a link to a file
  // elsewhere, a link to nothing.
  testsupport::TempDir elsewhere;
  elsewhere.write("target.db", "precious");
  // Not an SQLite file at all, yet the refusal below must be the same as for a real export, since
  // the name alone decides.
  dir.write("junk.db", std::string(4096, 'j'));
  {
    auto db = Create("earlier");
    ASSERT_TRUE(database::InsertPolicies(db, {{"p", "a"}}));
  }
  ASSERT_EQ(::symlink(elsewhere.file("target.db").c_str(), dir.file("link.db").c_str()), 0);
  // An existence check that follows links would find nothing here, and opening the name would then
  // create none.db in the other folder. The last check of this test makes sure that it was not
  // created.
  ASSERT_EQ(::symlink(elsewhere.file("none.db").c_str(), dir.file("dangling.db").c_str()), 0);
  for (const std::string name : {"junk", "earlier", "link", "dangling"}) {
    SCOPED_TRACE(name);
    auto db = database::CreateEncryptedDatabase(dir.path(), name);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(),
              "failed to open database: open " + dir.file(name + ".db") + ": a file of that name already exists");
  }
  EXPECT_EQ(testsupport::ReadFile(dir.file("junk.db")), std::string(4096, 'j'));
  EXPECT_EQ(Read("earlier").policies, (std::vector<database::ExportPolicy>{{1, "p", "a"}}));
  EXPECT_EQ(testsupport::ReadFile(elsewhere.file("target.db")), "precious");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("none.db")));
}

TEST_F(ExportFileTest, NewFileIsTheAgentsOwnWhateverTheUmask) {
  // A umask can only take permission bits away. Under 0 any excess bits asked for would show,
  // while 077 would hide them, so the three masks together show that the mode does not depend on
  // the mask. The file names carry the mask in decimal: 022 gives mode_18.
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    mode_t old = ::umask(mask);
    std::string name = "mode_" + std::to_string(mask);
    {
      auto db = Create(name);
      ASSERT_TRUE(database::InsertPolicies(db, {{"p", "a"}}));
    }
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat(dir.file(name + ".db").c_str(), &st), 0);
    // The mask 07777 drops the file type and keeps the permission bits along with setuid, setgid
    // and sticky, none of which may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// Checks that a read error gives table, row and column. It does not use the fixture, so it sets
// the secret itself.
TEST(ExportReader, NamesTheValueThatDoesNotOpen) {
  testsupport::TempDir dir;
  variables::SigningSecret = kSecret;
  {
    auto db = database::CreateEncryptedDatabase(dir.path(), "f");
    ASSERT_TRUE(db);
    ASSERT_TRUE(database::InsertPolicies(*db, {{"p", "a"}}));
  }
  // Under a wrong key the tag check fails on the very first value, so the error names policy_name
  // and asset_name is never reached.
  auto wrongKey = database::ReadExportFile(dir.file("f.db"), "another secret");
  ASSERT_FALSE(wrongKey);
  EXPECT_EQ(wrongKey.error().text(), "policies row 1: policy_name: cipher: message authentication failed");
  {
    auto db = utils::sqlite::Db::Open(dir.file("f.db"));
    // Four base64 characters decode to 3 bytes, below the 28 that nonce and tag need. The policy
    // name in that row still opens, so the error moves on to asset_name.
    ASSERT_TRUE(db->Exec("UPDATE policies SET asset_name = 'AAAA'"));
  }
  auto shortValue = database::ReadExportFile(dir.file("f.db"), kSecret);
  ASSERT_FALSE(shortValue);
  EXPECT_EQ(shortValue.error().text(), "policies row 1: asset_name: stored value has 3 bytes, fewer than nonce and tag");
}

// Nonces are cut from a per-thread block of random bytes; a forked child must not reuse the parent's block,
// or the two would seal different values under the same key and nonce.
TEST(ValueSealer, ForkedChildDrawsFreshNonces) {
  auto sealer = utils::crypto::GcmSealer::Create(utils::crypto::Sha256(kSecret));
  ASSERT_TRUE(sealer) << sealer.error().text();
  // This has to happen before the fork: it makes the thread draw its block, so that the child
  // inherits a copy with unused nonces in it.
  ASSERT_TRUE(sealer->Seal("fill this thread's block"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto v = sealer->Seal("child");
    // A sealed value starts with its nonce. If sealing fails the string stays empty, nothing is
    // written, and the parent's read comes up short.
    std::string nonce = v ? v->substr(0, utils::crypto::GcmNonceSize) : std::string();
    // Leaves with _exit so that the child does not run the test program's exit handlers or flush
    // its copied output buffers.
    _exit(write(fds[1], nonce.data(), nonce.size()) == static_cast<ssize_t>(nonce.size()) ? 0 : 1);
  }
  // The parent must close its own write end; otherwise its read would wait forever if the child
  // ended without writing.
  close(fds[1]);
  std::string childNonce(utils::crypto::GcmNonceSize, '\0');
  ASSERT_EQ(read(fds[0], childNonce.data(), childNonce.size()), static_cast<ssize_t>(childNonce.size()));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // If the child had gone on with the inherited block, both would have taken the same next nonce,
  // which is what the comparison below rules out.
  auto parent = sealer->Seal("parent");
  ASSERT_TRUE(parent);
  EXPECT_NE(parent->substr(0, utils::crypto::GcmNonceSize), childNonce);
  auto opened = utils::crypto::AesGcmOpen(utils::crypto::Sha256(kSecret), *parent);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, "parent");
}

// The cipher is built once per process, so this runs in a fresh copy of the test program.
TEST(ValueCipher, RefusesAnEmptySecretWithoutLatchingTheFailure) {
  // The threadsafe style starts the program again for the death test, whereas the default style
  // forks and would inherit a cipher built by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 1 means the empty secret was accepted or gave another message. Code 2 means the good
  // secret failed afterwards, as it would if the first failure had been kept for the rest of the
  // process. Only 0 passes.
  EXPECT_EXIT(
      {
        auto empty = database::encrypt("x", "");
        if (empty || empty.error().text() != "failed to initialize cipher: the request-signing secret is empty")
          std::_Exit(1);
        auto sealed = database::encrypt("x", kSecret);
        std::_Exit(sealed && database::DecryptValue(*sealed, kSecret).value_or("") == "x" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
