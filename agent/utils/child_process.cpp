#include "utils/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace utils {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Descriptors of the parent side kept clear of 0, 1 and 2, so the child's dup2 calls never overwrite one
// another even when the caller was started with a standard descriptor closed.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace

Result<std::string> RunChild(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout) {
  int outPipe[2], execPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Failf("cannot start {}: pipe: {}", program, std::strerror(errno));
  int readFd = AboveStandard(outPipe[0]), writeFd = AboveStandard(outPipe[1]);
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    int err = errno;
    CloseFd(readFd);
    CloseFd(writeFd);
    return Failf("cannot start {}: pipe: {}", program, std::strerror(err));
  }
  int execRead = AboveStandard(execPipe[0]), execWrite = AboveStandard(execPipe[1]);
  int devNull = AboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
  auto closeAll = [&] {
    for (int* fd : {&readFd, &writeFd, &execRead, &execWrite, &devNull}) CloseFd(*fd);
  };
  if (readFd < 0 || writeFd < 0 || execRead < 0 || execWrite < 0 || devNull < 0) {
    int err = errno;
    closeAll();
    return Failf("cannot start {}: {}", program, std::strerror(err));
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    closeAll();
    return Failf("cannot start {}: fork: {}", program, std::strerror(err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. A caller that blocks or ignores signals (the service
    // runner waits for SIGTERM with sigwait) must not pass that on: the child has to end on SIGTERM like any
    // other process. Caught signals go back to their defaults at exec by themselves.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction cur {};
      if (::sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler == SIG_IGN) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(devNull, 0) < 0 || ::dup2(writeFd, 1) < 0 || ::dup2(devNull, 2) < 0) {
      int err = errno;
      [[maybe_unused]] ssize_t n = ::write(execWrite, &err, sizeof err);
      ::_exit(127);
    }
    // Descriptors the caller inherited without close-on-exec stay out of the child as well; the exec-report
    // pipe is close-on-exec and must survive until the exec.
    bool closed = execWrite == 3 || ::close_range(3, static_cast<unsigned>(execWrite) - 1, 0) == 0;
    if (!closed || ::close_range(static_cast<unsigned>(execWrite) + 1, ~0U, 0) != 0) {
      for (int fd = 3; fd < 65536; ++fd)
        if (fd != execWrite) ::close(fd);
    }
    ::execve(program.c_str(), argv.data(), environ);
    int err = errno;
    [[maybe_unused]] ssize_t n = ::write(execWrite, &err, sizeof err);
    ::_exit(127);
  }
  CloseFd(writeFd);
  CloseFd(execWrite);
  CloseFd(devNull);

  // The report pipe closes at a successful exec; an errno on it means the program never ran.
  int execErr = 0;
  ssize_t got = 0;
  do {
    got = ::read(execRead, &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  CloseFd(execRead);
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    CloseFd(readFd);
    WaitFor(pid);
    return Failf("cannot start {}: {}", program, std::strerror(execErr));
  }

  std::string out;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    int wait = -1;
    if (timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        ::kill(pid, SIGKILL);
        break;
      }
      wait = static_cast<int>(left.count()) + 1;
    }
    pollfd p{readFd, POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    got = ::read(readFd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  CloseFd(readFd);

  int status = WaitFor(pid);
  if (status < 0) return Failf("wait for {}: {}", program, std::strerror(errno));
  if (timedOut)
    return Fail(Error(fmt::format("{} did not end within {} seconds and was stopped", program,
                                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
                      ErrorKind::Timeout));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return out;
    return Failf("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return Failf("signal: {}", ::strsignal(WTERMSIG(status)));
  return Failf("exit status {}", status);
}

}  // namespace utils
