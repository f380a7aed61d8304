#pragma once
// A real program running in the background while a test watches its output, signals it and waits for its end.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct LiveProcessOptions {
  std::vector<std::string> args;
  std::vector<std::string> env;        // extra "K=V" entries on top of the test's environment
  std::string stdinText;               // written to its standard input, which is then closed
  std::vector<int> ignoredSignals;     // set to SIG_IGN before the program starts (inherited over exec)
};

class LiveProcess {
 public:
  LiveProcess(const std::string& program, const LiveProcessOptions& options);
  ~LiveProcess();  // kills a program still running and reaps it
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const;

  // Waits up to timeout for the program to end: its exit code, -(signal number) when a signal ended it, or
  // nothing when it still runs. Its output is read to the end before this returns.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  std::string Out();
  std::string Err();
  // Waits up to timeout until done(out, err) holds; false on time-out.
  bool WaitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& done,
                     std::chrono::milliseconds timeout);

 private:
  void ReadLoop(int outFd, int errFd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool eof_ = false;
};

// Waits until a condition holds, checking every 10 ms, up to timeout; the condition's last answer.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace testsupport
