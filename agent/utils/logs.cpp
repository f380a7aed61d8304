#include "utils/logs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <fmt/format.h>

#include "utils/files.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace utils {

namespace {

struct LogConfig {
  std::string_view level, startFileName, rowName;
};

constexpr LogConfig kLogConfigs[] = {
    {"info", "log_info_", "INFO"},
    {"warning", "log_warning_", "WARNING"},
    {"error", "log_error_", "ERROR"},
    {"debug", "log_debug_", "DEBUG"},
};

const LogConfig* FindConfig(std::string_view level) {
  for (const auto& c : kLogConfigs)
    if (c.level == level) return &c;
  return nullptr;
}

// AddLog's duplicate check, so a long stack is not scanned once per entry: the positions of the stack's entries by
// hash. The stack is appended to here only and cleared elsewhere; an index that no longer fits it is built again.
struct StackIndex {
  std::unordered_multimap<size_t, size_t> positions;
  std::vector<size_t> hashes;  // of the indexed entries, in stack order
};

size_t HashOf(int severity, std::string_view message) {
  return std::hash<std::string_view>{}(message) ^ (static_cast<size_t>(severity) * 0x9E3779B97F4A7C15ULL);
}

StackIndex& SyncedIndex() {
  static StackIndex ix;
  const auto& stack = variables::LogStack;
  auto at = [&](size_t i) { return HashOf(stack[i].Severity, stack[i].Message); };
  const size_t n = ix.hashes.size();
  if (n > stack.size() || (n > 0 && (ix.hashes.front() != at(0) || ix.hashes.back() != at(n - 1)))) {
    ix.positions.clear();
    ix.hashes.clear();
  }
  for (size_t i = ix.hashes.size(); i < stack.size(); ++i) {
    ix.hashes.push_back(at(i));
    ix.positions.emplace(ix.hashes.back(), i);
  }
  return ix;
}

void EnsureLogDir() {
  (void)MakePrivateDirs(LogDir());  // a failure shows when the file is opened
}

}  // namespace

int SeverityOf(std::string_view level) {
  if (level == "info") return BACKEND_LOG_INFO;
  if (level == "warning") return BACKEND_LOG_WARNING;
  if (level == "error") return BACKEND_LOG_ERROR;
  return 0;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  size_t i = 0;
  while (i < b.size() && b[i] == '/') ++i;
  if (out != "/") out += '/';
  out.append(b.substr(i));
  return out;
}

std::string LogDir() { return JoinPath(variables::GPATH, "storage/logs"); }

std::string LogFilePath(std::string_view level) {
  const LogConfig* c = FindConfig(level);
  std::string prefix = c ? std::string(c->startFileName) : std::string(level);
  return JoinPath(LogDir(), prefix + FormatLocal(Now(), "%Y-%m-%d") + ".txt");
}

void MakeLog(const std::string& message, std::string_view logType) {
  const LogConfig* c = FindConfig(logType);
  if (!c) Fatal(fmt::format("failed to get log config: {}", logType));
  if (int sev = SeverityOf(logType); sev != 0) {
    variables::LogStack.push_back({GetDateTimeNow(), sev, message});
    if (variables::LoadingFeedback) {
      if (sev == BACKEND_LOG_ERROR) variables::LoadingFeedback->LoggedError(message);
      else variables::LoadingFeedback->SetText(message);
    }
  }
  EnsureLogDir();
  std::string path = LogFilePath(logType);
  // Log lines may quote product data: the files are the agent's own, and a planted link is never followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode);
  if (fd < 0) Fatal(fmt::format("failed opening file: open {}: {}", path, std::strerror(errno)));
  std::string line = fmt::format("[{}] local.{}: {}\n", GetDateTimeNow(), c->rowName, message);
  // One write per line so lines of two processes never interleave inside a line.
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void AddLog(const std::string& message, std::string_view logType) {
  int sev = SeverityOf(logType);
  const StackIndex& ix = SyncedIndex();
  for (auto [it, end] = ix.positions.equal_range(HashOf(sev, message)); it != end; ++it) {
    const auto& l = variables::LogStack[it->second];
    if (l.Message == message && l.Severity == sev) return;
  }
  variables::LogStack.push_back({GetDateTimeNow(), sev, message});
}

void RemoveLog(std::string_view logType) {
  if (logType != "info" && logType != "error" && logType != "debug") return;
  EnsureLogDir();
  std::string path = LogFilePath(logType);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    // A file already gone (another agent process removed it first) is no failure.
    Fatal(fmt::format("failed removing file: remove {}: {}", path, std::strerror(errno)));
}

[[noreturn]] void Fatal(const std::string& message) {
  std::cerr << FormatLocal(Now(), "%Y/%m/%d %H:%M:%S") << ' ' << message << std::endl;
  std::exit(1);
}

void PressEnterToExit() {
  std::cout << "Press enter to exit..." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace utils
