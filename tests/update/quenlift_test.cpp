// The real quenlift (its test build) against a release stand-in on loopback, with shell-script agents that
// record how they were run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "support/http/server.h"
#include "support/support.h"
#include "variables/build_values.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr mode_t kInstalledMode = 0751;  // unusual on purpose: the replacement must keep it

struct FakeAgent {
  std::string version{};          // printed (with blanks around it) for --version
  std::string passOutput{};       // printed for --mode=increment
  int versionExit = 0;
  int passExit = 0;
  std::string extraPassScript{};  // shell lines run before the pass output
};

// A shell script standing in for quenmar. Every run appends one line to $FAKE_AGENT_LOG: "run", the program
// path and each argument in brackets, and "stdin: ..." when its standard input was not empty.
std::string Script(const FakeAgent& a) {
  return fmt::format(R"(#!/bin/sh
{{ printf 'run %s' "$0"; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\n'; }} >> "$FAKE_AGENT_LOG"
in=$(cat)
[ -n "$in" ] && printf 'stdin: %s\n' "$in" >> "$FAKE_AGENT_LOG"
echo "agent noise on stderr" >&2
case "$1" in
  --version) printf '  {}  \n'; exit {};;
  --mode=increment) {}
    printf '%s' '{}'; exit {};;
esac
exit 9
)",
                     a.version, a.versionExit, a.extraPassScript, a.passOutput, a.passExit);
}

struct Reply {
  int status = 200;
  std::string body{};
  bool cutShort = false;     // announce the whole length, send half, drop the connection
  std::string redirectTo{};  // a 302 to this address
};

// The release location: /corvenal/agent/version.txt and /corvenal/agent/<version>/Linux/X86_64/quenmar.
class ReleaseServer {
 public:
  explicit ReleaseServer(LoopbackServer srv = LoopbackServer::Https()) : srv_(std::move(srv)) {
    srv_.raw().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lk(mu_);
        paths_.push_back(req.path);
        auto it = replies_.find(req.path);
        if (it == replies_.end()) {
          res.status = 404;
          return;
        }
        r = it->second;
      }
      res.status = r.status;
      if (!r.redirectTo.empty()) {
        res.set_redirect(r.redirectTo, 302);
      } else if (r.cutShort) {
        auto body = std::make_shared<std::string>(r.body);
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write(body->data(), body->size() / 2);
                                   return false;
                                 });
      } else {
        res.set_content(r.body, "application/octet-stream");
      }
    });
    srv_.Start();
  }

  void Serve(const std::string& path, Reply r) {
    std::lock_guard lk(mu_);
    replies_[path] = std::move(r);
  }
  std::vector<std::string> Paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(srv_.port()); }
  std::string url() const { return srv_.url(); }
  void Stop() { srv_.Stop(); }

 private:
  LoopbackServer srv_;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> paths_;
};

std::string VersionPath() { return "/corvenal/agent/version.txt"; }
std::string ReleasePath(const std::string& v) { return "/corvenal/agent/" + v + "/Linux/X86_64/quenmar"; }

// An install folder with a fake agent, a log folder apart from it, and the run of the test build of quenlift.
class Install {
 public:
  explicit Install(const FakeAgent& installed) {
    fs::create_directories(dir());
    root_.write("install/quenmar", Script(installed));
    ::chmod(agent().c_str(), kInstalledMode);
    installedBytes = ReadFile(agent());
  }
  std::string dir() const { return root_.path() + "/install"; }
  std::string agent() const { return dir() + "/quenmar"; }
  std::string log() const { return root_.path() + "/calls.log"; }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& releaseHost, bool fromInstallDir = false,
                    const std::string& program = "quenlift_fixture") {
    std::vector<std::string> env = {"QUENLIFT_TEST_RELEASE_HOST=" + releaseHost,
                                    "QUENLIFT_TEST_CA_FILE=" + TestCA::Shared().caFile(), "FAKE_AGENT_LOG=" + log()};
    return RunProcess(BuiltProgram(program), args, "", fromInstallDir ? dir() : "", env, 60);
  }

  // The recorded runs, with the random part of a downloaded release's temporary name replaced by "*".
  std::vector<std::string> Calls() const {
    static const std::regex temp(R"(\.quenmar\.download-[A-Za-z0-9]{6})");
    std::vector<std::string> out;
    std::string all = ReadFile(log());
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('\n', i);
      if (j == std::string::npos) j = all.size();
      out.push_back(std::regex_replace(all.substr(i, j - i), temp, ".quenmar.download-*"));
      i = j + 1;
    }
    return out;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  mode_t Mode() const {
    struct stat st {};
    ::stat(agent().c_str(), &st);
    return st.st_mode & 07777;
  }

  std::string installedBytes;

 private:
  TempDir root_;
};

// A fatal message: one line, the local date and time, then the message.
void ExpectFatal(const std::string& err, const std::string& messageStart, const std::string& context) {
  static const std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, line)) << context << ": stderr was \"" << err << "\"";
  EXPECT_EQ(m[1].str().substr(0, messageStart.size()), messageStart) << context << ": " << m[1].str();
}

}  // namespace

TEST(Quenlift, UpdatesWhenTheVersionsDifferThenRunsOnePass) {
  struct Case {
    const char* name;
    std::string installed;
    std::string versionText;
    std::string published;  // what the download address carries; empty: nothing downloaded
    bool withPath;
    std::string pathSuffix;  // added to the install folder in --path, to show it is passed on as given
  } cases[] = {
      {"same version", "1.5.20", "1.5.20\n", "", true, ""},
      {"same version, no path", "1.5.20", "1.5.20", "", false, ""},
      {"newer release", "1.5.20", "1.5.21\n", "1.5.21", true, ""},
      {"older release", "1.5.20", "1.4.9\n", "1.4.9", true, "//."},
      {"CRLF version text", "1.5.20", "1.5.21\r\nrelease notes\r\n", "1.5.21", true, ""},
      {"newer release, no path", "1.5.20", "1.5.21\n", "1.5.21", false, ""},
      // Never equal to the trimmed installed version: every start fetches the release again.
      {"published line with a trailing blank", "1.5.20", "1.5.20 \n", "1.5.20 ", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install inst({.version = c.installed, .passOutput = "pass of " + c.installed + "\n"});
    ReleaseServer rel;
    rel.Serve(VersionPath(), {.body = c.versionText});
    const std::string release = Script({.version = c.published, .passOutput = "pass of " + c.published});
    if (!c.published.empty()) rel.Serve(ReleasePath(c.published), {.body = release});

    const std::string pathArg = inst.dir() + c.pathSuffix;
    auto r = inst.Run(c.withPath ? std::vector<std::string>{"--path=" + pathArg} : std::vector<std::string>{},
                      rel.host(), !c.withPath);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string program = c.withPath ? inst.agent() : "./quenmar";
    const std::string tempProgram = c.withPath ? inst.dir() + "/.quenmar.download-*" : "./.quenmar.download-*";
    const std::string pathPart = c.withPath ? " [--path=" + pathArg + "]" : "";
    std::vector<std::string> wantCalls = {"run " + program + " [--version]" + pathPart};
    std::vector<std::string> wantPaths = {VersionPath()};
    if (c.published.empty()) {
      EXPECT_EQ(r.out, "pass of " + c.installed + "\n\n");
      EXPECT_EQ(ReadFile(inst.agent()), inst.installedBytes);
    } else {
      wantCalls.push_back("run " + tempProgram + " [--version]" + pathPart);
      wantPaths.push_back(ReleasePath(c.published));
      EXPECT_EQ(r.out, "pass of " + c.published + "\n");
      EXPECT_EQ(ReadFile(inst.agent()), release);
    }
    wantCalls.push_back("run " + program + " [--mode=increment]" + pathPart);
    EXPECT_EQ(inst.Calls(), wantCalls);  // no "stdin:" lines: every run had an empty standard input
    EXPECT_EQ(rel.Paths(), wantPaths);
    EXPECT_EQ(inst.Mode(), kInstalledMode);
    EXPECT_EQ(inst.Files(), std::vector<std::string>{"quenmar"});
  }
}

TEST(Quenlift, FailedUpdateLeavesTheAgentAndRunsNoPass) {
  // Served for the other cases' redirect: a good release, over plain http.
  ReleaseServer plain(LoopbackServer::Plain());
  const std::string good = Script({.version = "1.5.21", .passOutput = "pass of 1.5.21"});
  plain.Serve(ReleasePath("1.5.21"), {.body = good});

  struct Case {
    const char* name;
    std::string versionText;
    Reply download;
    std::string detail;  // part of the message after "failed to download file: "
  } cases[] = {
      {"404", "1.5.21\n", {.status = 404, .body = "not here"}, "status 404"},
      {"500", "1.5.21\n", {.status = 500, .body = "broken"}, "status 500"},
      {"body cut short", "1.5.21\n", {.body = good, .cutShort = true}, "transfer closed"},
      {"not a program", "1.5.21\n", {.body = std::string("\x7f" "ELF\x02\x01\x01 not really", 20)},
       "the downloaded release does not run with --version: cannot start "},
      {"another version", "1.5.21\n", {.body = Script({.version = "1.5.22", .passOutput = "pass of 1.5.22"})},
       "the downloaded release reports version \"1.5.22\" instead of \"1.5.21\""},
      {"release that fails --version", "1.5.21\n", {.body = Script({.version = "1.5.21", .versionExit = 1})},
       "the downloaded release does not run with --version: exit status 1"},
      {"redirect to http", "1.5.21\n", {.redirectTo = plain.url() + ReleasePath("1.5.21")}, "refused redirect"},
      {"empty version text", "", {.status = 404}, "status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install inst({.version = "1.5.20", .passOutput = "pass of 1.5.20"});
    ReleaseServer rel;
    rel.Serve(VersionPath(), {.body = c.versionText});
    const std::string releasePath = ReleasePath(c.versionText.empty() ? "" : "1.5.21");
    rel.Serve(releasePath, c.download);

    auto r = inst.Run({"--path=" + inst.dir()}, rel.host());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    ExpectFatal(r.err, "failed to download file: ", c.name);
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(inst.agent()), inst.installedBytes);
    EXPECT_EQ(inst.Mode(), kInstalledMode);
    EXPECT_EQ(inst.Files(), std::vector<std::string>{"quenmar"});
    for (const auto& call : inst.Calls()) EXPECT_EQ(call.find("--mode=increment"), std::string::npos) << call;
    EXPECT_EQ(rel.Paths(), (std::vector<std::string>{VersionPath(), releasePath}));
  }
  EXPECT_TRUE(plain.Paths().empty()) << "the release was fetched over plain http";
}

TEST(Quenlift, OtherFailuresEndBeforeThePass) {
  auto down = std::make_unique<ReleaseServer>();
  const std::string downHost = down->host();
  down->Stop();

  struct Case {
    const char* name;
    FakeAgent installed;
    bool serverUp;
    Reply versionText;
    bool removeAgent;
    std::string message;
    size_t requests;
    std::vector<std::string> argsSeen;  // first argument of each agent run
  } cases[] = {
      {"server down", {.version = "1.5.20"}, false, {}, false, "failed to get latest version: Get \"", 0,
       {"--version"}},
      {"version text answered 404", {.version = "1.5.20"}, true, {.status = 404, .body = "1.5.21\n"}, false,
       "failed to get latest version: Get \"https://127.0.0.1:", 1, {"--version"}},
      {"--version ends 1", {.version = "1.5.20", .versionExit = 1}, true, {.body = "1.5.20\n"}, false,
       "Error while calling agent: : exit status 1", 0, {"--version"}},
      {"agent missing", {.version = "1.5.20"}, true, {.body = "1.5.20\n"}, true,
       "Error while calling agent: : cannot start ", 0, {}},
      {"pass ends 3", {.version = "1.5.20", .passOutput = "half a pass\n", .passExit = 3}, true,
       {.body = "1.5.20\n"}, false, "Error while calling agent: : exit status 3", 1, {"--version", "--mode=increment"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install inst(c.installed);
    if (c.removeAgent) fs::remove(inst.agent());
    ReleaseServer rel;
    rel.Serve(VersionPath(), c.versionText);
    auto r = inst.Run({"--path=" + inst.dir()}, c.serverUp ? rel.host() : downHost);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");  // a failed pass's output is not shown
    ExpectFatal(r.err, c.message, c.name);
    EXPECT_EQ(rel.Paths().size(), c.requests);
    std::vector<std::string> seen;
    for (const auto& call : inst.Calls()) {
      auto b = call.find(" [");
      seen.push_back(b == std::string::npos ? call : call.substr(b + 2, call.find(']', b) - b - 2));
    }
    EXPECT_EQ(seen, c.argsSeen);
  }
}

TEST(Quenlift, CommandLineRefusedOrHelpRunsNoAgent) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string errPart;
  } cases[] = {
      {{"-h"}, 0, "Path to the setting file"},
      {{"--help"}, 0, "Path to the setting file"},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-path"}, 2, "flag needs an argument: -path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Install inst({.version = "1.5.20"});
    ReleaseServer rel;
    auto r = inst.Run(c.args, rel.host());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage of "), std::string::npos) << r.err;
    EXPECT_TRUE(inst.Calls().empty());
    EXPECT_TRUE(rel.Paths().empty());
  }
}

// "-path DIR" as two arguments, and arguments after the flags ignored.
TEST(Quenlift, PathAsTheNextArgument) {
  Install inst({.version = "1.5.20", .passOutput = "done"});
  ReleaseServer rel;
  rel.Serve(VersionPath(), {.body = "1.5.20\n"});
  auto r = inst.Run({"-path", inst.dir(), "extra", "--bogus"}, rel.host());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(inst.Calls(), (std::vector<std::string>{"run " + inst.agent() + " [--version] [--path=" + inst.dir() + "]",
                                                    "run " + inst.agent() + " [--mode=increment] [--path=" + inst.dir() +
                                                        "]"}));
}

// A pass that prints far more than a pipe holds still ends and is printed whole; its standard error is not shown.
TEST(Quenlift, LargePassOutputIsDrained) {
  Install inst({.version = "1.5.20",
                .passOutput = "end",
                .extraPassScript = "head -c 2000000 /dev/zero | tr '\\0' x; head -c 200000 /dev/zero >&2;"});
  ReleaseServer rel;
  rel.Serve(VersionPath(), {.body = "1.5.20\n"});
  auto r = inst.Run({"--path=" + inst.dir()}, rel.host());
  ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out, std::string(2000000, 'x') + "end\n");
  EXPECT_EQ(r.err, "");
}

// Blocked and ignored signals and a stray descriptor of whoever started quenlift do not reach the agent. The agent
// here is a perl script: a shell would clear its signal mask when it starts and hide what it was given.
TEST(Quenlift, AgentStartsClean) {
  Install inst({.version = "1.5.20"});
  const std::string probe = R"(#!/usr/bin/perl
if (($ARGV[0] // '') eq '--version') { print "1.5.20\n"; exit 0; }
open(my $f, '<', '/proc/self/status') or exit 5;
while (<$f>) {
  print "SIGTERM blocked\n" if /^SigBlk:\s*([0-9a-f]+)/ && hex($1) & (1 << 14);
  print "SIGINT ignored\n" if /^SigIgn:\s*([0-9a-f]+)/ && hex($1) & (1 << 1);
}
print "descriptor 47 inherited\n" if -e '/proc/self/fd/47';
print "checked";
)";
  std::ofstream(inst.agent(), std::ios::binary | std::ios::trunc) << probe;
  ReleaseServer rel;
  rel.Serve(VersionPath(), {.body = "1.5.20\n"});

  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto oldInt = ::signal(SIGINT, SIG_IGN);
  int stray = ::open("/dev/null", O_RDONLY);
  ::dup2(stray, 47);
  auto r = inst.Run({"--path=" + inst.dir()}, rel.host());
  ::close(47);
  ::close(stray);
  ::signal(SIGINT, oldInt);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "checked\n");
}

// The shipped program takes neither the release host nor the CA from the environment.
TEST(Quenlift, ShippedProgramIgnoresTheTestEnvironment) {
  if (std::string(QUENLIFT_BUILT_HOST) != "") GTEST_SKIP() << "built with a release host; it would leave loopback";
  Install inst({.version = "1.5.20", .passOutput = "pass"});
  ReleaseServer rel;
  rel.Serve(VersionPath(), {.body = "1.5.20\n"});
  auto r = inst.Run({"--path=" + inst.dir()}, rel.host(), false, "quenlift");
  EXPECT_EQ(r.exitCode, 1);
  ExpectFatal(r.err, "failed to get latest version: no release host was set when quenlift was built", "shipped");
  EXPECT_TRUE(rel.Paths().empty());
}

// The real agent as the published release: downloaded over a script that reports an older version, checked by
// running it, put in place, and its import pass printed; the next start finds it current and fetches nothing more.
TEST(Quenlift, RealAgentReplacesAnOldOneAndStaysCurrent) {
  const std::string version = variables::build::appVersion;
  Install inst({.version = "0.0.1", .passOutput = "old pass"});
  std::ofstream(inst.dir() + "/settings.ini") << "[GLOBAL]\nURL=https://127.0.0.1:1\n";
  const std::string release = ReadFile(BuiltProgram("quenmar"));
  ASSERT_FALSE(release.empty());
  ReleaseServer rel;
  rel.Serve(VersionPath(), {.body = version + "\n"});
  rel.Serve(ReleasePath(version), {.body = release});

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "second start");
    auto r = inst.Run({"--path=" + inst.dir()}, rel.host());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Operation increment started\nOperation increment completed\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(inst.agent()) == release);
    EXPECT_EQ(inst.Mode(), kInstalledMode);
  }
  EXPECT_EQ(rel.Paths(), (std::vector<std::string>{VersionPath(), ReleasePath(version), VersionPath()}));
}
