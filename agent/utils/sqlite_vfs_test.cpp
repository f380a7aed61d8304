#include "utils/sqlite.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "support/support.h"

using utils::sqlite::Db;

namespace {

// A text of its own for every row, long enough to fill many pages.
std::string Payload(int i, size_t size) {
  std::string s(size, '\0');
  for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>('a' + (i * 31 + k * 7) % 26);
  return s;
}

std::string One(Db& db, const std::string& sql) {
  auto st = db.Prepare(sql);
  if (!st) return "prepare: " + st.error().text();
  auto row = st->Step();
  if (!row) return "step: " + row.error().text();
  return *row ? st->Text(0) : "no row";
}

Db OpenBehind(const std::string& path) {
  auto db = Db::Open(path, 5000, SQLITE_OPEN_NOMUTEX, utils::sqlite::WriteBehindVfs());
  EXPECT_TRUE(db) << db.error().text();
  return db ? std::move(*db) : Db();
}

// What a pass does to its export, in small: small pages and a cache of two, so that SQLite throws pages out
// while their writes are still queued and reads them back, and rewrites rows it wrote before.
void WriteRows(Db& db, int rows) {
  ASSERT_TRUE(db.Exec("PRAGMA page_size = 4096"));
  ASSERT_TRUE(db.Exec("PRAGMA cache_size = 2"));
  ASSERT_TRUE(db.Exec("PRAGMA journal_mode = MEMORY"));
  ASSERT_TRUE(db.Exec("PRAGMA synchronous = OFF"));
  ASSERT_TRUE(db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
  ASSERT_TRUE(db.Exec("CREATE INDEX t_v ON t (v)"));  // a second tree, written all over the file
  ASSERT_TRUE(db.Exec("BEGIN"));
  for (int i = 0; i < rows; ++i)
    ASSERT_TRUE(db.Exec("INSERT INTO t (id, v) VALUES (?, ?)", {int64_t{i}, Payload(i, 200 + i % 900)}));
  ASSERT_TRUE(db.Exec("UPDATE t SET v = v || 'x' WHERE id % 10 = 0"));
  ASSERT_TRUE(db.Exec("COMMIT"));
}

const char* Sum = "SELECT count(*) || ':' || sum(length(v)) || ':' || sum(id * unicode(substr(v, 5, 1))) FROM t";

}  // namespace

TEST(WriteBehind, FileReadsBackAsWrittenByAnyReader) {
  ASSERT_NE(utils::sqlite::WriteBehindVfs(), nullptr);
  testsupport::TempDir dir;
  const std::string path = dir.file("export.db");
  // The same work on the default VFS is what every reader must find.
  std::string want;
  {
    auto plain = Db::Open(dir.file("plain.db"));
    ASSERT_TRUE(plain);
    WriteRows(*plain, 3000);
    want = One(*plain, Sum);
  }
  auto db = OpenBehind(path);
  WriteRows(db, 3000);
  EXPECT_EQ(One(db, Sum), want) << "the writer's own reads see its queued pages";
  {
    // Another connection, while the writer's is still open: the commit gave up the lock only after its pages.
    auto other = Db::Open(path);
    ASSERT_TRUE(other);
    EXPECT_EQ(One(*other, Sum), want);
  }
  ASSERT_TRUE(utils::sqlite::FlushWrites(db));
  ASSERT_TRUE(db.Close());
  auto after = Db::Open(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(One(*after, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(One(*after, Sum), want);
  EXPECT_EQ(One(*after, "SELECT v FROM t WHERE id = 2990"), Payload(2990, 200 + 2990 % 900) + "x");
}

// A page the kernel refused (here: the file may not grow past 256 KiB) is never taken for written: the
// transaction that needed it fails, or at the latest the flush after its commit does, and so does every call
// after it.
TEST(WriteBehind, APageThatCouldNotBeWrittenFailsTheFileForGood) {
  testsupport::TempDir dir;
  const std::string path = dir.file("export.db");
  const std::string said = testsupport::InChild([&] {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing the process
    const rlimit limit{256 * 1024, 256 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    auto db = Db::Open(path, 5000, SQLITE_OPEN_NOMUTEX, utils::sqlite::WriteBehindVfs());
    if (!db) return "open: " + db.error().text();
    std::string out;
    (void)db->Exec("PRAGMA journal_mode = MEMORY");
    (void)db->Exec("PRAGMA synchronous = OFF");
    if (auto s = db->Exec("CREATE TABLE t (v TEXT)"); !s) return "create: " + s.error().text();
    bool wrote = static_cast<bool>(db->Exec("BEGIN"));
    for (int i = 0; wrote && i < 400; ++i) wrote = static_cast<bool>(db->Exec("INSERT INTO t VALUES (?)", {Payload(i, 4000)}));
    if (wrote) wrote = static_cast<bool>(db->Exec("COMMIT"));
    auto flushed = utils::sqlite::FlushWrites(*db);
    out += flushed ? "flushed" : flushed.error().text();
    auto again = db->Exec("INSERT INTO t VALUES ('one more')");
    out += again ? " | next insert written" : " | next insert failed";
    return out;
  });
  EXPECT_EQ(said, "writing the database file: disk I/O error | next insert failed");
}
