// The real agent process and the files other local users must not reach or change: modes under any umask,
// links planted in a work folder, the debug copy, two passes on one folder, long reply bodies in error texts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>

#include "repositories/repositories.h"
#include "support/http/central_server.h"
#include "support/http/product_server.h"
#include "support/imports/fixture_importer.h"
#include "support/support.h"
#include "utils/times.h"
#include "variables/build_values.h"
#include "variables/variables.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The tail of the warning, without the connection's name, so that one text counts the skips of any
// connection.
constexpr const char* kBusy = " is being imported by another process";

// lstat reports on a link itself rather than its target. The mask keeps the setuid, setgid and
// sticky bits, so an unexpected one fails a comparison too. A missing path gives 0, which equals
// none of the expected modes.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

utils::JobSession Session(const std::string& id) {
  utils::JobSession s;
  s.PolicyName = "Nightly";
  s.Status = "success";
  s.StartTime = 1714550000;
  s.EndTime = 1714551000;
  s.Size = "1";
  s.SessionId = id;
  s.Level = utils::JobLevelFull;
  s.Type = utils::JobTypeBackup;
  s.Assets = R"([{"name":"vm-01"}])";
  s.Logs = "[]";
  return s;
}

// One agent folder (settings.ini, import.db) with fixture connections, served by one central-server stand-in.
class AgentFolder {
 public:
  AgentFolder() : central(variables::build::signingSecret) {}

  // A connection whose fixture importer sends the given job sessions (or runs with the given settings).
  void Add(const std::string& name, std::vector<std::string> sessionIds,
           std::map<std::string, std::string> settings = {}, const std::string& tool = FixtureToolName,
           const std::string& version = FixtureToolVersion) {
    // Each connection has its own fixture file, named after it, so an upload can be traced to its
    // connection by the session ids inside.
    FixtureRecords r;
    for (const auto& id : sessionIds) r.jobSessions.push_back(Session(id));
    dir.write(name + ".json", FixtureJson(r));
    // Other tools get just the settings they were given, as the file means something to the
    // fixture importer alone.
    if (tool == FixtureToolName) settings.emplace("fixture_file", dir.file(name + ".json"));
    central.AddConnection({.connectionId = "id-" + name, .tenantId = "tenant", .toolName = tool,
                           .settings = settings, .lastCollectDate = "2024-05-01T00:00:00Z"});
    // The local database does not exist yet, so the registration waits for Start. A connection
    // added after Start would be known to the central server but not to the agent.
    pending.push_back({name, tool, version});
  }

  void Start() {
    central.Start();
    dir.write("settings.ini", "[GLOBAL]\nURL=" + central.url() + "\n");
    // This first run makes the agent create import.db itself, with its own modes and under the
    // umask of the moment.
    auto init = Run({"--version"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    // The rows are added from the test process through the same repositories, so GPATH points at
    // the agent's folder just for this loop. Ids follow the order of the Add calls, which the
    // tests rely on when they name folder 1.
    variables::GPATH = dir.path();
    for (const auto& p : pending)
      ASSERT_TRUE(repositories::AddToolSetting(p.name, "tenant", "AGENT-" + p.name, "id-" + p.name, p.tool,
                                               p.version, ""));
    variables::GPATH.clear();
  }

  ProcessResult Run(std::vector<std::string> args, const std::function<void(pid_t)>& started = {}) {
    args.push_back("--path=" + dir.path());
    return RunProcess(BuiltProgram("quenmar_fixture"), args, "", "",
                      {"QUENMAR_TEST_CA_FILE=" + TestCA::Shared().caFile()}, 120, started);
  }
  ProcessResult Pass(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--mode=increment");
    return Run(extra);
  }
  std::string Storage(const std::string& rel = "") const { return dir.file("storage" + (rel.empty() ? "" : "/" + rel)); }

  TempDir dir;
  CentralServer central;

 private:
  struct Pending {
    std::string name, tool, version;
  };
  std::vector<Pending> pending;
};

// The umask belongs to the whole process and is inherited by its children, so it reaches the
// agent, and it must be put back before the next test or loop round.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

}  // namespace

// With mask 0 nothing is taken from the modes the agent asks for, and with 077 everything for
// others is. Equal results under all three show that the agent sets the modes itself.
TEST(LocalFilesProcess, ModesAfterAPassWhateverTheUmask) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    AgentFolder a;
    a.Add("good", {"s-1"});
    // The failing connection is there so that an error log is written and its mode can be checked;
    // the pass still exits with 0.
    a.Add("bad", {}, {{"fail", "product said no"}});
    // Set before Start, so import.db is created under this mask as well.
    Umask um(mask);
    a.Start();
    auto r = a.Pass({"--debug"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(a.central.Uploads().size(), 1u) << r.out;

    std::string day = utils::FormatLocal(utils::Now(), "%Y-%m-%d");
    std::string debugDir = a.Storage(std::string(FixtureToolName) + "/debug");
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(debugDir)) copies.push_back(e.path().string());
    // Only the good connection left an export to copy.
    ASSERT_EQ(copies.size(), 1u);
    const std::pair<std::string, mode_t> want[] = {
        {a.dir.file("import.db"), 0600},
        {a.Storage(), 0700},
        {a.Storage("logs"), 0700},
        {a.Storage("logs/log_error_" + day + ".txt"), 0600},
        {a.Storage(FixtureToolName), 0700},
        {a.Storage(std::string(FixtureToolName) + "/1"), 0700},
        {a.Storage(std::string(FixtureToolName) + "/1/1.lock"), 0600},
        {debugDir, 0700},
        {copies[0], 0600},
    };
    for (const auto& [path, mode] : want) EXPECT_EQ(ModeOf(path), mode) << path;
  }
}

TEST(LocalFilesProcess, AnOlderImportDbOrStorageOpenToOthersIsNarrowedOnceWithAWarning) {
  AgentFolder a;
  a.Start();
  // The files are opened up by hand to look like those of an older agent: 0644 lets others read
  // the database, 0777 lets them write in the storage folder.
  ASSERT_EQ(::chmod(a.dir.file("import.db").c_str(), 0644), 0);
  fs::create_directories(a.Storage("logs"));
  ASSERT_EQ(::chmod(a.Storage().c_str(), 0777), 0);
  auto r = a.Run({"--version"});
  // The exact match also shows that the warnings go to the log and not to standard output.
  EXPECT_EQ(r.out, "1.5.20\n");
  EXPECT_EQ(ModeOf(a.dir.file("import.db")), 0600);
  EXPECT_EQ(ModeOf(a.Storage()), 0700);
  const std::string log = a.Storage("logs/log_warning_" + utils::FormatLocal(utils::Now(), "%Y-%m-%d") + ".txt");
  std::string warnings = ReadFile(log);
  EXPECT_EQ(Count(warnings, "import.db was open to other users (mode 0644); narrowed to 0600"), 1u) << warnings;
  EXPECT_EQ(Count(warnings, "storage was open to other users (mode 0777); narrowed to 0700"), 1u) << warnings;
  a.Run({"--version"});
  // Two in all is one line each for import.db and storage, so the second run found nothing left to
  // narrow.
  EXPECT_EQ(Count(ReadFile(log), "narrowed"), 2u) << "once only";
}

TEST(LocalFilesProcess, LinksPlantedInAWorkFolderAreNeverFollowed) {
  AgentFolder a;
  a.Add("conn", {"s-1"});
  a.Start();
  // A work folder left open by an older agent, with a link under every export name of the next minutes.
  std::string work = a.Storage(std::string(FixtureToolName) + "/1/1");
  fs::create_directories(work);
  fs::permissions(work, fs::perms::all);
  a.dir.write("target.txt", "root only");
  const int64_t now = utils::Now();
  // The export's name holds the time to the second, so each second needs its own link. From 5 s
  // back to 119 s ahead makes 125 links, enough for a pass that starts late.
  for (int64_t t = now - 5; t < now + 120; ++t)
    fs::create_symlink(a.dir.file("target.txt"),
                       work + "/corvenal_" + utils::FormatLocal(t, "%Y-%m-%d_%H-%M-%S") + "_.db");

  auto r = a.Pass();
  EXPECT_EQ(r.exitCode, 0);
  // The export must be created as a new file. A link already at that name makes the run fail
  // instead of being written through.
  EXPECT_NE(r.out.find("a file of that name already exists"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("was processed successfully"), std::string::npos) << r.out;
  EXPECT_TRUE(a.central.Uploads().empty());
  EXPECT_EQ(ReadFile(a.dir.file("target.txt")), "root only");
  // symlink_status looks at the path itself, so a link left in place of the folder would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
}

TEST(LocalFilesProcess, DebugCopyTakesNoLinkAndNothingButRegularFiles) {
  AgentFolder a;
  a.Add("conn", {"s-1"});
  a.Start();
  std::string work = a.Storage(std::string(FixtureToolName) + "/1/1");
  fs::create_directories(work);
  fs::permissions(work, fs::perms::all);
  a.dir.write("shadow", "root only");
  // The agent runs as the same user and could read this file, so its absence from the copies shows
  // that the link was skipped, not that opening it was denied.
  ASSERT_EQ(::chmod(a.dir.file("shadow").c_str(), 0600), 0);
  fs::create_symlink(a.dir.file("shadow"), work + "/secret.db");
  // Opening a pipe for reading blocks until a writer comes, so a copy that did not check the file
  // type could hang here.
  ASSERT_EQ(::mkfifo((work + "/pipe").c_str(), 0666), 0);

  auto r = a.Pass({"--debug"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("was processed successfully"), std::string::npos) << r.out;
  std::string debugDir = a.Storage(std::string(FixtureToolName) + "/debug");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(debugDir)) {
    names.insert(e.path().filename().string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << e.path();
    EXPECT_EQ(ModeOf(e.path().string()), 0600) << e.path();
  }
  EXPECT_FALSE(names.contains("secret.db"));
  EXPECT_FALSE(names.contains("pipe"));
  // The export is all that remains of the three entries in the work folder.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names.begin()->starts_with("corvenal_"));
}

// Two passes started together on one folder: each connection is imported once per round by one of them, the
// other skips it with the warning. The central server holds each settings reply until both passes have chosen,
// so the order is fixed: the pass inside A has to meet B still busy.
TEST(LocalFilesProcess, TwoPassesOnOneFolderImportEachConnectionOnce) {
  AgentFolder a;
  a.Add("A", {"a-1", "a-2"});
  a.Add("B", {"b-1"});
  a.Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    a.central.ClearRecords();
    a.central.Hold("id-A");
    a.central.Hold("id-B");
    // Each pass blocks its caller until the process ends, so each gets a thread of its own.
    auto first = std::async(std::launch::async, [&] { return a.Pass(); });
    auto second = std::async(std::launch::async, [&] { return a.Pass(); });
    // Once both settings requests are held, one pass is inside A and the other has skipped A and
    // is inside B. Releasing A earlier could let one pass import both.
    ASSERT_TRUE(a.central.WaitForHeld("id-A", 1, std::chrono::seconds(30)));
    ASSERT_TRUE(a.central.WaitForHeld("id-B", 1, std::chrono::seconds(30)));
    a.central.Release("id-A");
    // The pass that had A ends first: it found B taken.
    std::future<ProcessResult>* done = nullptr;
    // Each round waits up to 50 ms on each future, so the loop gives up after about 60 s.
    for (int i = 0; i < 600 && !done; ++i) {
      if (first.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) done = &first;
      else if (second.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) done = &second;
    }
    // B is released before the check: a failed ASSERT leaves the test, and the futures of
    // std::async then wait for their processes, which would still be held.
    a.central.Release("id-B");
    ASSERT_NE(done, nullptr);
    ProcessResult r1 = first.get(), r2 = second.get();
    for (const auto* r : {&r1, &r2}) {
      EXPECT_EQ(r->exitCode, 0) << r->err;
      EXPECT_EQ(Count(r->out, kBusy), 1u) << r->out;
      EXPECT_EQ(Count(r->out, "was processed successfully"), 1u) << r->out;
    }
    EXPECT_EQ(Count(r1.out + r2.out, "Connection A" + std::string(kBusy)), 1u);
    EXPECT_EQ(Count(r1.out + r2.out, "Connection B" + std::string(kBusy)), 1u);

    auto uploads = a.central.Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    // Multisets keep duplicates, so a connection or session imported twice would make the
    // comparison fail.
    std::multiset<std::string> sessions, connections;
    for (const auto& u : uploads) {
      connections.insert(u.connectionId);
      ASSERT_TRUE(u.file) << u.decryptError;
      for (const auto& s : u.file->jobSessions) sessions.insert(s.session_id);
    }
    EXPECT_EQ(connections, (std::multiset<std::string>{"id-A", "id-B"}));
    EXPECT_EQ(sessions, (std::multiset<std::string>{"a-1", "a-2", "b-1"}));
    // One report for each import; the two skipped runs send none.
    EXPECT_EQ(a.central.LogReports().size(), 2u);
  }
  std::string warnings =
      ReadFile(a.Storage("logs/log_warning_" + utils::FormatLocal(utils::Now(), "%Y-%m-%d") + ".txt"));
  EXPECT_NE(warnings.find("local.WARNING: Connection A is being imported by another process"), std::string::npos);
}

// SIGKILL leaves the agent no chance to clean up, so the test passes only if the lock ends with
// its process.
TEST(LocalFilesProcess, APassKilledInsideARunReleasesTheLock) {
  AgentFolder a;
  a.Add("A", {"a-1"});
  a.Start();
  a.central.Hold("id-A");
  // The id is set on the thread that runs the agent and read here; the future makes the kill wait
  // until it is known.
  std::promise<pid_t> pid;
  auto killed = std::async(std::launch::async, [&] { return a.Run({"--mode=increment"}, [&](pid_t p) { pid.set_value(p); }); });
  // A held settings request means the agent is already inside the run of A, so the kill falls
  // while the lock is taken.
  ASSERT_TRUE(a.central.WaitForHeld("id-A", 1, std::chrono::seconds(30)));
  ASSERT_EQ(::kill(pid.get_future().get(), SIGKILL), 0);
  EXPECT_EQ(killed.get().exitCode, -1);
  a.central.Release("id-A");
  // Drops what the killed pass left on the server, so the upload counted below belongs to the
  // second pass.
  a.central.ClearRecords();

  auto r = a.Pass();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find(kBusy), std::string::npos) << r.out;
  ASSERT_EQ(a.central.Uploads().size(), 1u) << r.out;
  EXPECT_EQ(a.central.Uploads()[0].connectionId, "id-A");
}

// A product answering 500 with a 50 MB body: each failed request adds a few KiB to the error log and to standard
// output, never the body.
TEST(LocalFilesProcess, AHugeErrorReplyIsCutInTheLogAndOnStandardOutput) {
  TrustTestCA trust;
  ProductServer product;
  // 50 << 20 is 52428800 bytes, the number the shortened error text must still show.
  product.Route("POST", "/commandcenter/api/login", {.status = 500, .body = std::string(50 << 20, 'x')});
  product.Start();
  AgentFolder a;
  a.Add("cv", {}, {{"api_url", product.url()}, {"username", "u"}, {"password", "p"}}, "Commvault", "1132");
  a.Start();
  std::string errorLog = a.Storage("logs/log_error_" + utils::FormatLocal(utils::Now(), "%Y-%m-%d") + ".txt");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Both passes add to the same daily log, so growth is measured from the size before each pass.
    const uintmax_t before = fs::exists(errorLog) ? fs::file_size(errorLog) : 0;
    auto r = a.Pass();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("... (52428800 bytes)"), std::string::npos) << r.out.substr(0, 300);
    EXPECT_LT(r.out.size(), 16u * 1024);
    ASSERT_TRUE(fs::exists(errorLog));
    const uintmax_t grown = fs::file_size(errorLog) - before;
    EXPECT_GT(grown, 0u);
    // The lower bound shows that the failure was logged at all, the upper one of 16 KiB that the
    // body was not.
    EXPECT_LT(grown, 16u * 1024);
  }
  // At least one login per pass, so the second pass did ask the product again.
  EXPECT_GE(product.Count("POST", "/commandcenter/api/login"), 2u);
}
