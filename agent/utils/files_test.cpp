/*
 * Runs the file helpers and the lock against real files in a temporary folder and compares modes
 * and error texts. The lock test needs a second process: HoldInChild forks one that takes the lock
 * and returns its pid once the lock is held, and the test then kills that child to see the lock
 * come free.
 */
#include "utils/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/support.h"

using namespace utils;

namespace {

// Uses lstat, so a link would report its own mode rather than its target's. A failed lookup gives
// 0, which matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A child process that takes the lock, reports through a pipe, and waits to be killed.
pid_t HoldInChild(const std::string& path) {
  // The pipe is the handshake: the parent's read blocks until the child has tried the lock, so the
  // test can't run ahead of it.
  int p[2];
  if (::pipe(p) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    // The lock is taken after the fork. Taken before, parent and child would share one open file,
    // and the child's death alone would not release it.
    auto lock = FileLock::TryLock(path);
    char ok = lock && *lock ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(p[1], &ok, 1);
    // The child must never return from here, or it would go on running the parent's tests.
    for (;;) ::pause();
  }
  ::close(p[1]);
  // Stays 0 if the child ends before writing: the parent has closed its own write end, so read
  // then reports end of file instead of blocking.
  char got = 0;
  [[maybe_unused]] auto n = ::read(p[0], &got, 1);
  ::close(p[0]);
  if (got != 'y') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

TEST(FileLock, OneHolderAcrossProcessesAndFreedWhenTheHolderDies) {
  testsupport::TempDir dir;
  const std::string path = dir.file("3.lock");
  pid_t child = HoldInChild(path);
  ASSERT_GT(child, 0);
  auto busy = FileLock::TryLock(path);
  // A busy lock is a successful call with an empty optional; an error would mean the file could
  // not be opened or locked.
  ASSERT_TRUE(busy) << busy.error().text();
  EXPECT_FALSE(*busy);  // held by the child
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Waiting for the child makes sure its descriptors are closed before the next attempt.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  auto mine = FileLock::TryLock(path);
  ASSERT_TRUE(mine && *mine);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(*FileLock::TryLock(path));  // a second open in the same process is another holder
  *mine = FileLock();                      // let go
  EXPECT_TRUE(*FileLock::TryLock(path));

  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("link.lock"));
  auto link = FileLock::TryLock(dir.file("link.lock"));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "open " + dir.file("link.lock") + ": is a symbolic link");
  // The link pointed to a missing file, which an open that follows links would have created.
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

TEST(PrivateFiles, FoldersAndNewFilesAreTheAgentsOwnWhateverTheUmask) {
  testsupport::TempDir dir;
  // With the umask cleared, the modes checked below can come only from those passed to mkdir and
  // open.
  mode_t old = ::umask(0);
  ASSERT_TRUE(MakePrivateDirs(dir.file("storage/Tool/1/7")));
  auto fd = CreateNewFile(dir.file("storage/Tool/1/7/export.db"));
  ::umask(old);
  ASSERT_TRUE(fd) << fd.error().text();
  ::close(*fd);
  for (const char* d : {"storage", "storage/Tool", "storage/Tool/1", "storage/Tool/1/7"})
    EXPECT_EQ(ModeOf(dir.file(d)), 0700u) << d;
  EXPECT_EQ(ModeOf(dir.file("storage/Tool/1/7/export.db")), 0600u);
  EXPECT_TRUE(MakePrivateDirs(dir.file("storage/Tool/1/7")));  // existing: no error

  dir.write("plain", "x");
  // mkdir's EEXIST is tolerated for the plain file, so this error comes from the folder check at
  // the end.
  auto notDir = MakePrivateDirs(dir.file("plain"));
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().text(), "mkdir " + dir.file("plain") + ": not a directory");
}

TEST(PrivateFiles, NarrowingFoldersAndFiles) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("open"));
  // Set by chmod because the umask may have narrowed the folder at creation.
  ASSERT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
  ASSERT_TRUE(NarrowDir(dir.file("open")));
  EXPECT_EQ(ModeOf(dir.file("open")), 0700u);

  std::filesystem::create_directory_symlink(dir.file("open"), dir.file("link"));
  auto link = NarrowDir(dir.file("link"));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "open " + dir.file("link") + ": is a symbolic link");

  // Mode before, old mode reported, mode after. The last two rows are already closed to others, so
  // nothing is reported, and 0400 does not gain a write bit.
  struct Case {
    mode_t before;
    std::optional<mode_t> reported;
    mode_t after;
  } cases[] = {{0644, 0644, 0600}, {0666, 0666, 0600}, {0640, 0640, 0600}, {0600, std::nullopt, 0600},
               {0400, std::nullopt, 0400}};
  for (const auto& c : cases) {
    dir.write("import.db", "");
    ASSERT_EQ(::chmod(dir.file("import.db").c_str(), c.before), 0);
    auto r = NarrowFileMode(dir.file("import.db"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.reported) << c.before;
    EXPECT_EQ(ModeOf(dir.file("import.db")), c.after) << c.before;
  }
  // A missing file is a success with nothing changed, not an error.
  EXPECT_EQ(*NarrowFileMode(dir.file("missing.db")), std::nullopt);

  dir.write("taken", "");
  auto taken = CreateNewFile(dir.file("taken"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "open " + dir.file("taken") + ": a file of that name already exists");
}
