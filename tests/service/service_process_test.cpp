// The service runner as a real process (its test build, with a temporary install folder and a short minute),
// starting a recording updater script, stopped by real signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/live_process.h"
#include "support/support.h"

using namespace std::chrono_literals;
using testsupport::LiveProcess;
using testsupport::LiveProcessOptions;
using testsupport::ReadFile;
using testsupport::WaitUntil;

namespace {

// Records each run (arguments, signal state, descriptors, standard input, pid) in the install folder. The file
// mode.N (or mode) picks how run N behaves: "hold" waits for release.N (at most a minute), "fail" ends with 1.
constexpr const char* kUpdater = R"(#!/bin/sh
dir=$(dirname "$0")
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/count"
echo "start $n $*" >> "$dir/runs.log"
# Read by the shell itself: a command it forks could see the shell's mask while the shell is inside fork.
while read -r key value; do
  case $key in SigBlk:|SigIgn:) echo "$key $value" ;; esac
done < /proc/$$/status > "$dir/signals.$n"
ls -l /proc/self/fd | awk 'NR>1 {print $9, $11}' > "$dir/fds.$n"
cat > "$dir/stdin.$n"
mode=$(cat "$dir/mode.$n" 2>/dev/null || cat "$dir/mode" 2>/dev/null)
echo $$ > "$dir/pid.$n"
if [ "$mode" = hold ]; then
  i=0
  while [ ! -e "$dir/release.$n" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
fi
echo "end $n" >> "$dir/runs.log"
if [ "$mode" = fail ]; then echo "output of a failed run"; exit 1; fi
printf 'updated %s\nagent output\n' "$n"
)";

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

bool StampedAt(const std::string& s, size_t pos) {
  return std::regex_search(s.substr(pos, 20), kStamp);
}

// The messages of a log stream: each entry starts with the date and time at the start of a line and runs to
// the next such start, so a message with line breaks of its own stays one entry.
std::vector<std::string> Entries(const std::string& stream) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    if (!StampedAt(stream, pos)) {
      out.push_back("UNSTAMPED:" + stream.substr(pos));
      break;
    }
    const size_t start = pos + 20;
    size_t next = stream.size();
    for (size_t nl = stream.find('\n', start); nl != std::string::npos && nl + 1 < stream.size();
         nl = stream.find('\n', nl + 1)) {
      if (StampedAt(stream, nl + 1)) {
        next = nl + 1;
        break;
      }
    }
    out.push_back(stream.substr(start, next - start));
    pos = next;
  }
  return out;
}

size_t Count(const std::vector<std::string>& entries, const std::string& prefix) {
  size_t n = 0;
  for (const auto& e : entries) n += e.rfind(prefix, 0) == 0;
  return n;
}

// True once a thread of the program has SIGINT and SIGTERM blocked: the service blocks them first thing, so from
// then on a signal is taken, never fatal. (A thread inside sigwait shows them unblocked while it waits.)
bool StopSignalsBlocked(pid_t pid) {
  const uint64_t want = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string status = ReadFile(task.path() / "status");
    auto at = status.find("SigBlk:");
    if (at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) & want) == want) return true;
  }
  return false;
}

using OutputCheck = std::function<bool(const std::string& out, const std::string& err)>;

OutputCheck OnStdout(const std::string& prefix, size_t n) {
  return [prefix, n](const std::string& out, const std::string&) { return Count(Entries(out), prefix) >= n; };
}

class ServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans of the service come to this process, so a test can see them, wait for them and reap them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override { ReapAll(10s); }

  void InstallUpdater() const {
    dir.write("quenlift", kUpdater);
    ASSERT_EQ(chmod(dir.file("quenlift").c_str(), 0755), 0);
  }
  void Settings() const {
    dir.write("settings.ini", "[GLOBAL]\nURL=https://central.example\nTIME_TO_PULLING=15\n");
  }
  LiveProcessOptions Options(int minuteMs) const {
    LiveProcessOptions o;
    o.env = {"QUENWARD_TEST_INSTALL_DIR=" + dir.path(), "QUENWARD_TEST_MINUTE_MS=" + std::to_string(minuteMs)};
    return o;
  }
  std::string Runs() const { return ReadFile(dir.file("runs.log")); }
  std::string SettingsPath() const { return dir.file("settings.ini"); }

  // Reaps every child left (orphans of the service included); false when one still runs at the time-out.
  static bool ReapAll(std::chrono::milliseconds timeout) {
    return WaitUntil(
        [] {
          int st = 0;
          pid_t r;
          while ((r = waitpid(-1, &st, WNOHANG)) > 0) {
          }
          return r < 0 && errno == ECHILD;
        },
        timeout);
  }

  testsupport::TempDir dir;
  const std::string fixture = testsupport::BuiltProgram("quenward_fixture");
};

// No run before the first full period; either signal ends the idle service at once with status 0, the last line
// on the stream the logger writes to by then, and nothing left running.
TEST_F(ServiceProcess, SignalWhileIdleShutsDownOnTheLoggersStream) {
  struct Case {
    int sig;
    bool settings;
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGTERM, false}, Case{SIGINT, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.settings ? ", settings.ini present" : ", no settings.ini"));
    std::filesystem::remove(SettingsPath());
    if (c.settings) Settings();
    InstallUpdater();
    // Started with SIGINT ignored, as a shell starts a background job: it must still stop the service.
    auto options = Options(400);  // a period of six seconds
    options.ignoredSignals = {SIGINT, SIGHUP};
    LiveProcess svc(fixture, options);
    ASSERT_TRUE(WaitUntil([&] { return StopSignalsBlocked(svc.pid()); }, 10s));
    std::this_thread::sleep_for(1s);
    svc.Signal(c.sig);
    ASSERT_EQ(svc.Wait(10s), 0);

    const std::string notFound = "setting file not found in the path: ";
    if (c.settings) {
      EXPECT_EQ(Entries(svc.Out()), std::vector<std::string>{"Shutdown service...\n"});
      EXPECT_EQ(svc.Err(), "");
    } else {
      EXPECT_EQ(svc.Out(), notFound + " " + SettingsPath() + "\n");
      EXPECT_EQ(Entries(svc.Err()),
                (std::vector<std::string>{notFound + SettingsPath() + "\n", "Shutdown service...\n"}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("runs.log"))) << Runs();
    EXPECT_TRUE(ReapAll(0ms)) << "a child of the service outlived it";
  }
}

// Every tick runs the updater with the install folder and logs its whole output, or why it failed; a failing
// or missing updater does not stop the service.
TEST_F(ServiceProcess, LogsEachRunsOutcome) {
  struct Case {
    const char* name;
    const char* mode;  // nullptr: no updater installed
    std::function<std::string(int run)> message;
  };
  const std::string startError = "Error trying to execute command to update: cannot start " +
                                 dir.file("quenlift") + ": No such file or directory\n";
  const std::vector<Case> cases = {
      {"updater ends 0", "ok",
       [](int run) { return "Result: updated " + std::to_string(run) + "\nagent output\n\n"; }},
      {"updater ends 1", "fail",
       [](int) { return std::string("Error trying to execute command to update: exit status 1\n"); }},
      {"no updater", nullptr, [&](int) { return startError; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"quenlift", "runs.log", "count", "mode"}) std::filesystem::remove(dir.file(f));
    Settings();
    if (c.mode) {
      InstallUpdater();
      dir.write("mode", c.mode);
    }
    LiveProcess svc(fixture, Options(20));  // a period of 300 ms
    const std::string prefix = c.message(1).substr(0, 12);
    ASSERT_TRUE(svc.WaitForOutput(OnStdout(prefix, 3), 30s)) << svc.Out() << svc.Err();
    svc.Signal(SIGTERM);
    ASSERT_EQ(svc.Wait(10s), 0);

    auto out = Entries(svc.Out());
    ASSERT_GE(out.size(), 4u) << svc.Out();
    EXPECT_EQ(out.back(), "Shutdown service...\n");
    for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_EQ(out[i], c.message(static_cast<int>(i) + 1));
    EXPECT_EQ(svc.Err(), "");
    if (c.mode) {
      const std::string args = " --path=" + dir.path() + "\n";
      EXPECT_EQ(Runs().rfind("start 1" + args + "end 1\nstart 2" + args, 0), 0u) << Runs();
    }
  }
}

// A run longer than several periods is followed by exactly one run at once; the ticks it missed are dropped,
// and the service goes on at its period after that.
TEST_F(ServiceProcess, LongRunOwesExactlyOneRun) {
  Settings();
  InstallUpdater();
  dir.write("mode.1", "hold");
  const int minuteMs = 300;  // a period long enough that a loaded machine still keeps the ticks apart
  const auto period = std::chrono::milliseconds(15 * minuteMs);  // 4.5 s
  LiveProcess svc(fixture, Options(minuteMs));
  ASSERT_TRUE(WaitUntil([&] { return Runs().find("start 1") != std::string::npos; }, 30s));
  // Released half-way between two boundaries, four boundaries later: a run owed per missed tick would show as
  // several runs straight after the release.
  std::this_thread::sleep_for(period * 9 / 2);
  dir.write("release.1", "");
  ASSERT_TRUE(WaitUntil([&] { return Runs().find("end 2") != std::string::npos; }, 20s)) << Runs();
  std::this_thread::sleep_for(period / 4);
  const std::string args = " --path=" + dir.path() + "\n";
  EXPECT_EQ(Runs(), "start 1" + args + "end 1\nstart 2" + args + "end 2\n");
  ASSERT_TRUE(WaitUntil([&] { return Runs().find("end 3") != std::string::npos; }, 20s)) << Runs();
  // The third run has ended once its result is out; a stop before that leaves it unreported, as designed.
  ASSERT_TRUE(svc.WaitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Result: updated 3") != std::string::npos; },
      20s))
      << svc.Out();
  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.Wait(10s), 0);
  auto out = Entries(svc.Out());
  ASSERT_GE(out.size(), 4u) << svc.Out();
  EXPECT_EQ(out[0], "Result: updated 1\nagent output\n\n");
  EXPECT_EQ(out[1], "Result: updated 2\nagent output\n\n");
  EXPECT_EQ(out[2], "Result: updated 3\nagent output\n\n");
  EXPECT_EQ(out.back(), "Shutdown service...\n");
}

// Without a usable settings file the period is 15 minutes and every later line stays on standard error.
TEST_F(ServiceProcess, SettingsFileProblemsKeepTheLogOnStandardError) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no settings.ini
    std::string out;
    std::string firstLog;
  };
  const std::string path = SettingsPath();
  const std::vector<Case> cases = {
      {"missing", nullptr, "setting file not found in the path:  " + path + "\n",
       "setting file not found in the path: " + path + "\n"},
      {"malformed", "[GLOBAL]\nnot a key\nTIME_TO_PULLING=60\n", "",
       "Error opening setting file: " + path + ": malformed line 2\n"},
  };
  InstallUpdater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.file) dir.write("settings.ini", c.file);
    LiveProcess svc(fixture, Options(20));
    ASSERT_TRUE(svc.WaitForOutput(
        [](const std::string&, const std::string& err) { return Count(Entries(err), "Result: ") >= 2; }, 30s))
        << svc.Out() << svc.Err();
    svc.Signal(SIGTERM);
    ASSERT_EQ(svc.Wait(10s), 0);
    EXPECT_EQ(svc.Out(), c.out);
    auto err = Entries(svc.Err());
    ASSERT_GE(err.size(), 4u) << svc.Err();
    EXPECT_EQ(err.front(), c.firstLog);
    EXPECT_EQ(err[1].rfind("Result: updated ", 0), 0u) << err[1];
    EXPECT_EQ(err.back(), "Shutdown service...\n");
  }
}

// SIGTERM during a run ends the service at once; the updater lives on, started clean (no blocked or ignored
// signal, empty standard input, no descriptor of the service), so SIGTERM still ends it.
TEST_F(ServiceProcess, SigtermDuringARunLeavesTheUpdaterRunning) {
  Settings();
  InstallUpdater();
  dir.write("mode", "hold");
  // A descriptor the service inherits without close-on-exec must not reach the updater.
  int leaked = open(dir.file("leaked").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leaked, 0);
  auto options = Options(20);
  options.stdinText = "typed at the service's terminal\n";
  options.ignoredSignals = {SIGHUP, SIGPIPE};
  LiveProcess svc(fixture, options);
  close(leaked);
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir.file("pid.1")).empty(); }, 30s)) << svc.Out() << svc.Err();
  const pid_t updater = std::stoi(ReadFile(dir.file("pid.1")));

  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.Wait(10s), 0);
  EXPECT_EQ(Entries(svc.Out()), std::vector<std::string>{"Shutdown service...\n"});
  EXPECT_EQ(svc.Err(), "");

  int st = 0;
  EXPECT_EQ(waitpid(updater, &st, WNOHANG), 0) << "the updater did not outlive the service";
  EXPECT_EQ(ReadFile(dir.file("signals.1")), "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n");
  EXPECT_EQ(ReadFile(dir.file("stdin.1")), "");
  const std::regex fds(R"(0 /dev/null\n1 pipe:\[\d+\]\n2 /dev/null\n3 /proc/\d+/fd\n)");
  const std::string fdList = ReadFile(dir.file("fds.1"));
  EXPECT_TRUE(std::regex_match(fdList, fds)) << fdList;
  EXPECT_EQ(ReadFile(dir.file("count")), "1\n");

  ASSERT_EQ(kill(updater, SIGTERM), 0);
  ASSERT_TRUE(WaitUntil([&] { return waitpid(updater, &st, WNOHANG) == updater; }, 10s))
      << "the updater did not end on SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  EXPECT_TRUE(ReapAll(10s));
}

// The shipped program takes neither the install folder nor the minute from the environment.
TEST_F(ServiceProcess, ShippedProgramKeepsItsFixedInstallFolder) {
  const std::string fixed = "/usr/local/bin/corvenal/settings.ini";
  if (std::filesystem::exists(fixed)) GTEST_SKIP() << fixed << " exists on this host";
  Settings();
  InstallUpdater();
  LiveProcess svc(testsupport::BuiltProgram("quenward"), Options(20));
  ASSERT_TRUE(WaitUntil([&] { return StopSignalsBlocked(svc.pid()); }, 10s));
  ASSERT_TRUE(svc.WaitForOutput([](const std::string& out, const std::string&) { return !out.empty(); }, 10s));
  std::this_thread::sleep_for(1s);  // past three periods of the test build
  svc.Signal(SIGTERM);
  ASSERT_EQ(svc.Wait(10s), 0);
  EXPECT_EQ(svc.Out(), "setting file not found in the path:  " + fixed + "\n");
  EXPECT_EQ(Entries(svc.Err()), (std::vector<std::string>{"setting file not found in the path: " + fixed + "\n",
                                                           "Shutdown service...\n"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("runs.log")));
}

}  // namespace
