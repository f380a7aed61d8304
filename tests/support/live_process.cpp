/*
 * Runs a program with its three standard streams on pipes while a test follows it. The constructor
 * forks and starts a reader thread, which gathers both outputs under one mutex and wakes waiters
 * through the condition variable. Wait polls for the exit and then for the end of the output;
 * WaitForOutput sleeps until a predicate over the gathered text holds. The exit status is stored
 * once the child is reaped, and the destructor kills and reaps only while it is unset.
 */
#include "support/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    // One more try after the deadline catches a change made during the last sleep; a zero timeout
    // therefore still asks twice.
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LiveProcess::LiveProcess(const std::string& program, const LiveProcessOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  // Everything the child needs is built before fork: between fork and exec only plain system calls run.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : options.env) {
    // The key keeps its '=', so "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=/y" alone.
    auto key = e.substr(0, e.find('=') + 1);
    std::erase_if(envStore, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
    envStore.push_back(e);
  }
  // These pointers borrow from envStore, program and options.args, so they are taken only after
  // envStore has stopped changing.
  std::vector<char*> envp, argv;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec; without this the program would inherit signals blocked in the
    // calling thread.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : options.ignoredSignals) signal(s, SIG_IGN);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops its copies of the child's ends, since the reader sees end of file only when
  // no write end is left open.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!options.stdinText.empty()) {
    // Small texts only: the pipe holds them without a reader.
    [[maybe_unused]] auto n = write(in[1], options.stdinText.data(), options.stdinText.size());
  }
  close(in[1]);
  reader_ = std::thread(&LiveProcess::ReadLoop, this, out[0], err[0]);
}

LiveProcess::~LiveProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void LiveProcess::Signal(int sig) const { kill(pid_, sig); }

void LiveProcess::ReadLoop(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop while the
        // other one goes on.
        fds[i].fd = -1;
        --open;
        continue;
      }
      {
        std::lock_guard lk(mu_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
      cv_.notify_all();
    }
  }
  {
    std::lock_guard lk(mu_);
    eof_ = true;
  }
  cv_.notify_all();
}

std::optional<int> LiveProcess::Wait(std::chrono::milliseconds timeout) {
  if (!status_) {
    int st = 0;
    bool ended = WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, timeout);
    if (!ended) return std::nullopt;
    // Exit code 3 is stored as 3, an end by SIGKILL as -9.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }
  // Output still held by a descendant keeps the pipes open; wait for it only as long as the time-out allows.
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [this] { return eof_; });
  return status_;
}

std::string LiveProcess::Out() {
  std::lock_guard lk(mu_);
  return out_;
}

std::string LiveProcess::Err() {
  std::lock_guard lk(mu_);
  return err_;
}

bool LiveProcess::WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The predicate runs with mu_ held, so it must use its arguments and not call Out or Err.
  return cv_.wait_for(lk, timeout, [&] { return done(out_, err_); });
}

}  // namespace testsupport
