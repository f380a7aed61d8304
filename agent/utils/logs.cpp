#include "utils/logs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
  for (const auto& l : variables::LogStack)
    if (l.Message == message && l.Severity == sev) return;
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
