#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "utils/sqlite.h"

namespace utils::sqlite {

namespace {

// A file control of this VFS's own, far above SQLite's: waits for the file's pending writes and gives the
// first failure among them. Other VFSes answer it with SQLITE_NOTFOUND.
constexpr int FlushOp = 0x51570001;

// Pages waiting at most, per file: enough to keep the writing thread busy, small beside what an export holds.
constexpr size_t MaxPendingBytes = size_t{4} << 20;
// The writing thread is woken once this much waits (or someone waits for the queue): waking a sleeping thread
// costs the writer about as much as copying several pages, and it would sleep again after each one.
constexpr size_t WakeAtBytes = size_t{512} << 10;
static_assert(WakeAtBytes < MaxPendingBytes);
// Page buffers kept for reuse: about what waits between two wake-ups.
constexpr size_t SpareBuffers = 16;

// The pending writes of one main database file and the thread that makes them. SQLite sees every write in
// the order it made them: anything that looks at the file (a read, its size, a truncate, a sync, a lock
// given up, closing) first waits until nothing is pending. A write that failed fails every later call on the
// file, so a failure is never lost between a write and the commit that needed it.
class Behind {
 public:
  explicit Behind(sqlite3_file* real) : real_(real), thread_([this] { Loop(); }) {}
  ~Behind() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
  Behind(const Behind&) = delete;
  Behind& operator=(const Behind&) = delete;

  int Write(const void* data, int size, sqlite3_int64 offset) {
    std::unique_lock lk(mu_);
    const size_t n = static_cast<size_t>(size);
    room_.wait(lk, [&] { return error_ != SQLITE_OK || pendingBytes_ == 0 || pendingBytes_ + n <= MaxPendingBytes; });
    if (error_ != SQLITE_OK) return error_;
    std::vector<char> buf;
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    }
    buf.assign(static_cast<const char*>(data), static_cast<const char*>(data) + n);
    queue_.push_back({offset, std::move(buf)});
    pendingBytes_ += n;
    const bool wake = pendingBytes_ >= WakeAtBytes;
    lk.unlock();
    if (wake) work_.notify_one();
    return SQLITE_OK;
  }

  // Waits until every write made so far is in the file; the first failure among all writes, or SQLITE_OK.
  int Drain() {
    std::unique_lock lk(mu_);
    if (queue_.empty() && !writing_) return error_;
    ++draining_;
    work_.notify_one();
    room_.wait(lk, [&] { return queue_.empty() && !writing_; });
    --draining_;
    return error_;
  }

  sqlite3_file* Real() const { return real_; }

 private:
  struct Page {
    sqlite3_int64 offset;
    std::vector<char> data;
  };

  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      work_.wait(lk, [&] { return stop_ || (!queue_.empty() && (pendingBytes_ >= WakeAtBytes || draining_ > 0)); });
      if (queue_.empty()) return;  // stopping, and nothing is left
      // Once awake, everything queued goes out, then the thread sleeps again.
      while (!queue_.empty()) {
        Page p = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lk.unlock();
        // After a failure the rest is dropped: the file is bad either way, and every later call says so.
        int rc = SQLITE_OK;
        if (error_ == SQLITE_OK)
          rc = real_->pMethods->xWrite(real_, p.data.data(), static_cast<int>(p.data.size()), p.offset);
        lk.lock();
        if (rc != SQLITE_OK && error_ == SQLITE_OK) error_ = rc;
        pendingBytes_ -= p.data.size();
        if (spare_.size() < SpareBuffers) spare_.push_back(std::move(p.data));
        writing_ = false;
        room_.notify_all();
      }
    }
  }

  sqlite3_file* const real_;
  std::mutex mu_;
  std::condition_variable work_, room_;
  std::deque<Page> queue_;
  std::vector<std::vector<char>> spare_;
  size_t pendingBytes_ = 0;
  int draining_ = 0;  // callers waiting in Drain
  bool writing_ = false, stop_ = false;
  int error_ = SQLITE_OK;  // written under mu_ only
  std::thread thread_;      // last: starts once everything above is set
};

sqlite3_vfs* baseVfs = nullptr;

// A main database file of this VFS: SQLite's handle, then the base VFS's own handle right behind it.
struct File {
  sqlite3_file file;
  Behind* behind;
};
constexpr int RealOffset = (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                           alignof(std::max_align_t);

Behind& Of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->behind; }
sqlite3_file* RealOf(sqlite3_file* f) { return Of(f).Real(); }

// Runs a call of the base file once nothing is pending.
template <typename Call>
int AfterDrain(sqlite3_file* f, Call call) {
  if (int rc = Of(f).Drain(); rc != SQLITE_OK) return rc;
  return call(RealOf(f));
}

int Close(sqlite3_file* f) {
  auto* file = reinterpret_cast<File*>(f);
  const int pending = file->behind->Drain();
  sqlite3_file* real = file->behind->Real();
  delete file->behind;
  file->behind = nullptr;
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  return pending != SQLITE_OK ? pending : rc;
}
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return AfterDrain(f, [&](sqlite3_file* r) { return r->pMethods->xRead(r, buf, n, off); });
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  try {
    return Of(f).Write(buf, n, off);
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  }
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return AfterDrain(f, [&](sqlite3_file* r) { return r->pMethods->xTruncate(r, size); });
}
int Sync(sqlite3_file* f, int flags) {
  return AfterDrain(f, [&](sqlite3_file* r) { return r->pMethods->xSync(r, flags); });
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return AfterDrain(f, [&](sqlite3_file* r) { return r->pMethods->xFileSize(r, size); });
}
int Lock(sqlite3_file* f, int level) { return RealOf(f)->pMethods->xLock(RealOf(f), level); }
// Another connection may read the file once the lock is given up: the pages go out first.
int Unlock(sqlite3_file* f, int level) {
  (void)Of(f).Drain();  // a failure stays with the file and is given by its next call
  return RealOf(f)->pMethods->xUnlock(RealOf(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  if (op == FlushOp) return Of(f).Drain();
  return AfterDrain(f, [&](sqlite3_file* r) { return r->pMethods->xFileControl(r, op, arg); });
}
int SectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
}

// Version 1: no shared memory (no WAL) and no memory-mapped reads, so every byte goes through the calls above.
const sqlite3_io_methods BehindMethods = {
    .iVersion = 1,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  // Journals and temporary files are the base VFS's own, as they are.
  if (!(flags & SQLITE_OPEN_MAIN_DB)) return baseVfs->xOpen(baseVfs, name, f, flags, outFlags);
  auto* file = reinterpret_cast<File*>(f);
  file->file.pMethods = nullptr;
  file->behind = nullptr;
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + RealOffset);
  std::memset(real, 0, static_cast<size_t>(baseVfs->szOsFile));
  if (int rc = baseVfs->xOpen(baseVfs, name, real, flags, outFlags); rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  try {
    file->behind = new Behind(real);
  } catch (const std::exception&) {  // no memory or no thread
    if (real->pMethods) real->pMethods->xClose(real);
    return SQLITE_CANTOPEN;
  }
  file->file.pMethods = &BehindMethods;
  return SQLITE_OK;
}

// The rest is the base VFS's, called with the base VFS itself (it may keep its own data there).
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return baseVfs->xDelete(baseVfs, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return baseVfs->xAccess(baseVfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return baseVfs->xFullPathname(baseVfs, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return baseVfs->xDlOpen(baseVfs, name); }
void DlError(sqlite3_vfs*, int n, char* out) { baseVfs->xDlError(baseVfs, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return baseVfs->xDlSym(baseVfs, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { baseVfs->xDlClose(baseVfs, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return baseVfs->xRandomness(baseVfs, n, out); }
int Sleep(sqlite3_vfs*, int micros) { return baseVfs->xSleep(baseVfs, micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return baseVfs->xCurrentTime(baseVfs, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return baseVfs->xGetLastError(baseVfs, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return baseVfs->xCurrentTimeInt64(baseVfs, out); }

constexpr const char* VfsName = "write-behind";

}  // namespace

const char* WriteBehindVfs() {
  static const char* name = [] () -> const char* {
    baseVfs = sqlite3_vfs_find(nullptr);
    if (!baseVfs || baseVfs->iVersion < 2 || !baseVfs->xCurrentTimeInt64) return nullptr;
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = RealOffset + baseVfs->szOsFile;
    vfs.mxPathname = baseVfs->mxPathname;
    vfs.zName = VfsName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
    return VfsName;
  }();
  return name;
}

Status FlushWrites(Db& db) {
  if (!db.IsOpen()) return Fail(Error("sql: database is closed", ErrorKind::Closed));
  const int rc = sqlite3_file_control(db.raw(), "main", FlushOp, nullptr);
  if (rc == SQLITE_OK || rc == SQLITE_NOTFOUND) return Ok();  // NOTFOUND: a file of another VFS, nothing pending
  return Failf("writing the database file: {}", sqlite3_errstr(rc));
}

}  // namespace utils::sqlite
