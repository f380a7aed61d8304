#include "utils/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/support.h"

using namespace std::chrono_literals;

namespace {

utils::Result<std::string> Sh(const std::string& script, std::chrono::milliseconds timeout = 60s) {
  return utils::RunChild("/bin/sh", {"-c", script}, timeout);
}

}  // namespace

TEST(RunChild, OutcomesTable) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
    std::string want;  // the whole output, or the error text
  } cases[] = {
      {"output kept byte for byte", "printf ' 1.5.20 \\n\\nx'", true, " 1.5.20 \n\nx"},
      {"no output", "true", true, ""},
      {"status other than 0", "echo partial; exit 3", false, "exit status 3"},
      {"status 1", "exit 1", false, "exit status 1"},
      {"ended by a signal", "kill -TERM $$", false, "signal: Terminated"},
  };
  for (const auto& c : cases) {
    auto r = Sh(c.script);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error().text());
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want) << c.name;
  }
}

// Whatever the caller's own standard input holds, the child reads nothing.
TEST(RunChild, StandardInputIsEmpty) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "typed ahead\n", 12), 12);
  ::close(p[1]);
  int saved = ::dup(0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  auto r = Sh("if [ -t 0 ]; then echo terminal; fi; wc -c | tr -d ' '");
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "0\n");
}

TEST(RunChild, StartFailuresNameTheProgram) {
  testsupport::TempDir dir;
  dir.write("not-a-program", std::string("\x7f" "ELF garbage\x01\x02", 15));
  ::chmod(dir.file("not-a-program").c_str(), 0700);
  dir.write("not-executable", "#!/bin/sh\necho hi\n");
  for (const std::string& program : {dir.file("missing"), dir.file("not-a-program"), dir.file("not-executable")}) {
    auto r = utils::RunChild(program, {"--version"});
    ASSERT_FALSE(r) << program;
    EXPECT_NE(r.error().text().find("cannot start " + program + ": "), std::string::npos) << r.error().text();
  }
}

// A child that writes far more than a pipe holds, and more on standard error, must end: its output is read while
// it runs, and its standard error goes nowhere near ours.
TEST(RunChild, LargeOutputDrainedAndStandardErrorDiscarded) {
  testsupport::TempDir dir;
  int saved = ::dup(2);
  int errFile = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errFile, 0);
  ::dup2(errFile, 2);
  auto r = Sh("head -c 3000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' e >&2; echo end");
  ::dup2(saved, 2);
  ::close(saved);
  ::close(errFile);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 3000004u);
  EXPECT_EQ(r->substr(r->size() - 4), "end\n");
  EXPECT_EQ(testsupport::ReadFile(dir.file("stderr")), "");
}

TEST(RunChild, TimeoutStopsTheChild) {
  auto r = Sh("echo started; exec sleep 30", 300ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(utils::ErrorKind::Timeout)) << r.error().text();
  EXPECT_NE(r.error().text().find("did not end within"), std::string::npos) << r.error().text();
}

// The caller's blocked and ignored signals and its stray descriptors do not reach the child.
TEST(RunChild, CleanStartWhateverTheCallerState) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldInt = ::signal(SIGINT, SIG_IGN);
  auto oldHup = ::signal(SIGHUP, SIG_IGN);
  int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(stray, 0);
  ASSERT_EQ(::dup2(stray, 47), 47);

  // Probed without a shell in between: a shell may clear its signal mask when it starts.
  auto sig = utils::RunChild("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  auto fds = Sh("for fd in 3 4 5 6 7 8 9 47; do [ -e /proc/$$/fd/$fd ] && echo \"leaked $fd\"; done; true");

  ::close(47);
  ::close(stray);
  ::signal(SIGHUP, oldHup);
  ::signal(SIGINT, oldInt);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(*sig, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  ASSERT_TRUE(fds) << fds.error().text();
  EXPECT_EQ(*fds, "");
}
