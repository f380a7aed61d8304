#pragma once
// Local files that hold connection ids, product data or logs: folders and files only the agent's user can
// reach, files created new without following a planted link, and one lock per connection run.
#include <sys/types.h>

#include <optional>
#include <string>

#include "utils/error.h"

namespace utils {

inline constexpr mode_t PrivateDirMode = 0700;
inline constexpr mode_t PrivateFileMode = 0600;

// Creates path and every missing parent with mode 0700 (the umask can only narrow it). Existing parts are
// left as they are.
Status MakePrivateDirs(const std::string& path);

// path must be a folder (not a link to one) of this user; group and other bits are taken away.
Status NarrowDir(const std::string& path);

// When the file at path exists and is open to group or others, takes those bits away; returns the old mode
// then, none when nothing changed.
Result<std::optional<mode_t>> NarrowFileMode(const std::string& path);

// Creates path as a new file of the given mode (exclusive create, a link is never followed) and returns its
// descriptor; an existing name, a link included, is an error.
Result<int> CreateNewFile(const std::string& path, mode_t mode = PrivateFileMode);

// An exclusive lock on a lock file, released when the holder goes away (also when the process dies).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The lock, or none when another holder has it. The file is created 0600 when missing and never removed.
  static Result<std::optional<FileLock>> TryLock(const std::string& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace utils
