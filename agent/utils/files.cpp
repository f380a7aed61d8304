/*
 * Creates and narrows folders and files through POSIX calls and takes advisory locks with flock.
 * Failures come back as a text naming the step, the path and the reason, so errno has to be read
 * before another call can change it. CreateNewFile hands its descriptor to the caller, who must
 * close it, while a FileLock owns its descriptor and holds the lock for as long as that stays
 * open.
 */
#include "utils/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace utils {

// Makes one mkdir call per path prefix: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
// root slash, and a slash that follows a slash adds no prefix.
Status MakePrivateDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), PrivateDirMode) == 0 || errno == EEXIST) continue;
    return Failf("mkdir {}: {}", part, std::strerror(errno));
  }
  // EEXIST is also what mkdir reports for a plain file, so the end result still has to be proven a
  // folder.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Failf("mkdir {}: {}", path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Failf("mkdir {}: not a directory", path);
  return Ok();
}

// Checks and changes go through one descriptor, so they concern the same folder even if the name
// is replaced meanwhile.
Status NarrowDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // Opening a link with these flags can fail with either code; lstat only picks the clearer
    // message.
    struct stat ls{};
    if ((e == ENOTDIR || e == ELOOP) && ::lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode))
      return Failf("open {}: is a symbolic link", path);
    return Failf("open {}: {}", path, e == ENOTDIR ? "not a directory" : std::strerror(e));
  }
  struct stat st{};
  Status out = Ok();
  // Ownership is checked before the mode is touched. A folder of 0755 becomes 0700, and one
  // already at 0700 gets no chmod.
  if (::fstat(fd, &st) != 0) out = Failf("stat {}: {}", path, std::strerror(errno));
  else if (st.st_uid != ::geteuid()) out = Failf("open {}: owned by another user (uid {})", path, st.st_uid);
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
    out = Failf("chmod {}: {}", path, std::strerror(errno));
  ::close(fd);
  return out;
}

Result<std::optional<mode_t>> NarrowFileMode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<mode_t>{};
    return Failf("stat {}: {}", path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Failf("open {}: not a regular file", path);
  mode_t old = st.st_mode & 07777;
  // A file of 0644 becomes 0600 and 0644 is returned; 0400 has nothing to take away and returns
  // none.
  if ((old & 077) == 0) return std::optional<mode_t>{};
  if (::chmod(path.c_str(), old & 07700) != 0) return Failf("chmod {}: {}", path, std::strerror(errno));
  return std::optional<mode_t>(old);
}

Result<int> CreateNewFile(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return Failf("open {}: a file of that name already exists", path);
    return Failf("open {}: {}", path, std::strerror(errno));
  }
  return fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The descriptor must have one owner: without the reset below, the destructor of o would close
    // it and end the lock here.
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<std::optional<FileLock>> FileLock::TryLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode);
  if (fd < 0) return Failf("open {}: {}", path, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failf("open {}: not a regular file", path);
  }
  for (;;) {
    // flock ties the lock to this open of the file, so a second TryLock is refused even within the
    // same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(FileLock(fd));
    if (errno == EINTR) continue;
    // close may overwrite errno.
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::optional<FileLock>{};
    return Failf("lock {}: {}", path, std::strerror(e));
  }
}

}  // namespace utils
