/*
 * Runs the updater once per period until a stop signal ends the process. setup fills the
 * process-wide paths and the raw period, which runService clamps before it starts a detached
 * worker and waits for a signal on its own thread. The worker sleeps until the next tick, runs the
 * updater and logs its output or error. BlockStopSignals has to come before the worker starts, and
 * setup before runService, because the worker reads the paths. Log lines from both threads go to
 * one descriptor under logMu.
 */
#include "service/service.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <thread>

#include "service/ticker.h"
#include "utils/child_process.h"
#include "utils/ini.h"
#include "utils/logs.h"
#include "utils/times.h"

namespace service {

std::string myAppPath;
std::string agentPath;
std::string configPath;
int64_t minutes = 0;
std::mutex muStartImport;

namespace {

std::mutex logMu;
int logFd = STDERR_FILENO;

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to tell it
    // write may take only part of the line, so the loop goes on with the rest.
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Blocking and waiting share this one set. A signal that was waited for but not blocked could end
// the process by its default action, without the shutdown line.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void RunUpdaterOnce() {
  std::lock_guard lk(muStartImport);
  auto out = utils::RunChild(agentPath, {"--path=" + myAppPath});
  if (out) errorHandler("Result: " + *out);
  else errorHandler("Error trying to execute command to update: " + out.error().text());
}

void Worker(Ticker& ticker, StopSignal& stop) {
  for (;;) {
    if (stop.WaitUntil(ticker.Next())) return;
    // When Take refuses, the loop goes back to waiting. The updater runs on this thread, so a tick
    // that falls due during a long run is looked at only after it returns.
    if (ticker.Take(SteadyClock::now())) RunUpdaterOnce();
  }
}

}  // namespace

void errorHandler(const std::string& message) {
  // The line is built before the lock is taken, so logMu is held only for the write.
  std::string line = utils::FormatLocal(utils::Now(), "%Y/%m/%d %H:%M:%S");
  line += ' ';
  line += message;
  line += '\n';
  std::lock_guard lk(logMu);
  WriteAll(logFd, line);
}

void LogToStandardOutput() {
  std::lock_guard lk(logMu);
  logFd = STDOUT_FILENO;
}

int64_t ParseMinutes(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;  // magnitude of the minimum
  uint64_t value = 0;
  bool saturated = false;
  for (char c : text) {
    // Checked even once saturated is set, so a long number with a trailing letter still gives 0.
    if (c < '0' || c > '9') return 0;
    if (!saturated) {
      value = value * 10 + uint64_t(c - '0');
      if (value > limit) saturated = true;  // later digits only make it larger
    }
  }
  // Negating in unsigned arithmetic also works for 9223372036854775808, which has no positive
  // int64_t: it comes out as the minimum.
  if (negative) return saturated ? std::numeric_limits<int64_t>::min() : int64_t(0 - value);
  // A value equal to limit is not marked saturated, yet is one too large for a positive result,
  // hence the second test.
  if (saturated || value > uint64_t(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return int64_t(value);
}

int64_t ClampMinutes(int64_t m) {
  if (m <= 15) return 15;
  if (m >= 120) return 120;
  return m;
}

int64_t ReadMinutes(const std::string& path, std::ostream& out) {
  struct stat st{};
  // Other stat failures, such as a denied folder, fall through to LoadIni, whose error goes to the
  // log only.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    out << "setting file not found in the path:  " << path << std::endl;
    errorHandler("setting file not found in the path: " + path);
    return 0;
  }
  auto ini = utils::LoadIni(path);
  if (!ini) {
    errorHandler("Error opening setting file: " + ini.error().text());
    return 0;
  }
  int64_t m = ParseMinutes(ini->Get("GLOBAL", "TIME_TO_PULLING"));
  LogToStandardOutput();
  return m;
}

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void setup(const Options& options) {
  myAppPath = options.installDir.empty() ? utils::JoinPath(programFiles, folderPath) : options.installDir;
  agentPath = utils::JoinPath(myAppPath, updaterName);
  configPath = utils::JoinPath(myAppPath, config);
  minutes = ReadMinutes(configPath, std::cout);
}

void runService(const Options& options) {
  // Clamping comes before the multiplication: a missing file leaves 0, which becomes 15 and so
  // 900000 ms with the normal minute, not a period of zero.
  minutes = ClampMinutes(minutes);
  // The detached worker holds references to this local and to stop, so the function must not
  // return normally.
  Ticker ticker(options.minute * minutes, SteadyClock::now());
  StopSignal stop;
  // The worker inherits the blocked signals, so only the sigwait below ever takes them.
  std::thread(Worker, std::ref(ticker), std::ref(stop)).detach();

  sigset_t set = StopSignals();
  int sig = 0;
  // A non-zero result is an error and not a signal, so the wait starts again.
  while (sigwait(&set, &sig) != 0) {
  }
  stop.Close();
  errorHandler("Shutdown service...");
  ticker.Stop();
  // A running updater is neither waited for nor stopped; ending here skips the destructors the worker may
  // still be using.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace service
