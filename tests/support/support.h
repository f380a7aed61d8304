#pragma once
// Shared helpers of the tests: temporary folders, running the real programs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/times.h"

namespace testsupport {

// Swaps the process clock for one that tests move by hand and whose sleeps return at once (they are recorded).
class FakeClock {
 public:
  explicit FakeClock(int64_t start = 1714550400) : now(start), saved_(utils::DefaultClock()) {
    utils::DefaultClock().now = [this] { return now.load(); };
    utils::DefaultClock().sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lk(mu_);
      sleeps_.push_back(d);
    };
  }
  ~FakeClock() { utils::DefaultClock() = saved_; }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::vector<std::chrono::milliseconds> Sleeps() {
    std::lock_guard lk(mu_);
    return sleeps_;
  }
  void ClearSleeps() {
    std::lock_guard lk(mu_);
    sleeps_.clear();
  }
  std::atomic<int64_t> now;

 private:
  utils::Clock saved_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// A fresh folder below /tmp, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  std::string out;
  std::string err;
  bool timedOut = false;
  double cpuSeconds = 0;  // user + system of the child
  double wallSeconds = 0;  // from start to exit
  long peakRssKiB = 0;
};

// Runs a program with the given arguments, standard input from stdinText (closed after), in workDir (when not
// empty), with extra environment entries "K=V"; kills it after timeoutSeconds.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinText = "", const std::string& workDir = "",
                         const std::vector<std::string>& env = {}, int timeoutSeconds = 60,
                         const std::function<void(pid_t)>& started = {});

// Runs body in a forked copy of the test program and gives the text it returned, so that a test may change
// what the whole process lives under (limits, signals) without touching the others; a child that died or
// outlived timeoutSeconds gives a text saying so.
std::string InChild(const std::function<std::string()>& body, int timeoutSeconds = 60);

// Path of a program built by this build tree (for example "quenmar").
std::string BuiltProgram(const std::string& name);

}  // namespace testsupport
