// The console of the real agent (the test build, quenmar_fixture) in a tmux pane: keys typed with send-keys, the
// screen read with capture-pane, the local store checked directly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "components/terminal.h"
#include "menu/menu.h"
#include "repositories/repositories.h"
#include "support/http/product_server.h"
#include "support/imports/fixture_importer.h"
#include "support/support.h"
#include "utils/files.h"
#include "utils/logs.h"
#include "utils/json.h"
#include "variables/variables.h"

namespace {

using namespace std::chrono_literals;

const std::string kTmux = "/usr/bin/tmux";
// The tests look for this text on the screen word for word, so it has to stay identical to what
// the agent prints when its idle time runs out.
const std::string kIdleMessage = "Tempo de inatividade excedido. Encerrando o programa.";

// Counts TCP connections on a loopback port: a central server that must never be called.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still zero here, so the kernel picks a free port. getsockname then writes the
    // real address back into a, which is where port_ comes from. listen has to come before the
    // port is handed out, or a client could be refused and go uncounted.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(a.sin_port);
    // The thread reads fd_, stop_ and count_, so it starts last, once the socket is set up and
    // those members are initialised.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop look at stop_ again when nobody connects. Without it the
        // join in the destructor could wait forever.
        if (poll(&p, 1, 50) > 0) {
          int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            // A connection counts as soon as it is accepted and is closed without a byte
            // exchanged, so even an attempt that gets no further than TCP shows up in count().
            ++count_;
            close(c);
          }
        }
      }
    });
  }
  ~ConnectionCounter() {
    // The order matters: raise the flag, wait for the thread, then close the socket. Closing first
    // would leave the thread polling a descriptor that is gone or reused, and destroying a thread
    // that was not joined terminates the process.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// A folder with settings.ini and a prepared local store; rows are added in-process.
class Install {
 public:
  // The default URL points at loopback port 1 and serves tests that need no central server. Tests
  // that do need one pass the URL of their own listener.
  explicit Install(const std::string& url = "https://127.0.0.1:1") {
    dir_.write("settings.ini", "[GLOBAL]\nURL=" + url + "\n");
    // One short run of the fixture on this folder comes before any row is added. settings.ini is
    // written first because the run is pointed at the same folder. A bad exit code is recorded as
    // a failure, but construction carries on.
    auto r = testsupport::RunProcess(testsupport::BuiltProgram("quenmar_fixture"), {"--version", "--path=" + dir_.path()},
                                     "", "", {}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // GPATH is global to the test process and decides which store the repositories open. It is set
    // again in Add, Row and Rows, so each call works on this install's folder whatever changed the
    // path in between.
    variables::GPATH = dir_.path();
  }
  ~Install() { variables::GPATH.clear(); }

  // Adds one row in the test process, without the console. The add call takes no active flag, so
  // an inactive row is stored first and switched off in a second step. Tenant and agent id are the
  // same for every row; name, connection id and tool tell rows apart.
  int64_t Add(const std::string& name, const std::string& connectionId, bool active = true,
              const std::string& tool = testsupport::FixtureToolName) {
    variables::GPATH = dir_.path();
    auto id = repositories::AddToolSetting(name, "tenant-1", "AGENT-1", connectionId, tool,
                                           testsupport::FixtureToolVersion, "");
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    if (!active) {
      EXPECT_TRUE(repositories::ChangeStatusToolSettingById(*id, false).has_value());
    }
    return id.value_or(0);
  }
  // A lookup that does not succeed becomes nullopt, which is how the Remove case in EditActions
  // recognises a deleted row.
  std::optional<repositories::ToolSetting> Row(int64_t id) {
    variables::GPATH = dir_.path();
    auto r = repositories::GetToolSettingsById(id);
    if (!r) return std::nullopt;
    return *r;
  }
  // A failed read comes back as an empty list, not as a test failure.
  std::vector<repositories::ToolSetting> Rows() {
    variables::GPATH = dir_.path();
    return repositories::GetToolSettings().value_or(std::vector<repositories::ToolSetting>{});
  }
  const testsupport::TempDir& dir() const { return dir_; }

 private:
  testsupport::TempDir dir_;
};

// The agent's console in a tmux pane. After the agent ends, the shell prints its exit code.
class Console {
 public:
  // Each Console talks to a tmux server of its own, named after the process id and a running
  // number: the first console of process 4242 uses qmenu-4242-0. Consoles in parallel test runs
  // therefore do not see each other, and the kill-server in the destructor ends this one only.
  explicit Console(const Install& install, const std::vector<std::string>& env = {}) {
    static std::atomic<int> n{0};
    socket_ = "qmenu-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    std::string exports = "export QUENMAR_TEST_CA_FILE=\"" + testsupport::TestCA::Shared().caFile() + "\"\n";
    for (const auto& e : env) exports += "export " + e + "\n";
    // The echo must directly follow the agent, because $? holds the exit code of the last command.
    // The sleep keeps the pane open afterwards; if the script simply ended, tmux would close the
    // session and the final screen could no longer be captured.
    install.dir().write("console.sh", exports + "\"" + testsupport::BuiltProgram("quenmar_fixture") + "\" --path=\"" +
                                          install.dir().path() + "\"\necho \"RESULT rc=$?\"\nexec sleep 600\n");
    // The pane has a fixed size, so line lengths and wrapping do not depend on the terminal the
    // tests are run from. The UTF-8 locale is needed for the spinner's check and cross marks.
    Tmux({"new-session", "-d", "-s", "t", "-x", "120", "-y", "45",
          "env LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile " + install.dir().file("console.sh")});
    // A constructor cannot use ASSERT macros, so the result is kept, and tests check started()
    // before they type anything.
    started_ = WaitFor("Please select an option");
  }
  // Stops the agent along with its tmux server. Tests declare the Console after the Install, so it
  // is destroyed first and the agent is gone before its folder's owner is.
  ~Console() { Tmux({"kill-server"}); }

  bool started() const { return started_; }
  // With -l tmux types the text character by character. Without it a word that is also a key name,
  // such as Enter or Down, would be sent as that key, which is what Keys is for.
  void Literal(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", text}); }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> a = {"send-keys", "-t", "t"};
    a.insert(a.end(), keys.begin(), keys.end());
    Tmux(a);
  }
  // Types a filter into the list on screen and takes the option under the cursor.
  bool Choose(const std::string& filter, const std::string& expectCurrent) {
    // Enter is sent only once the cursor mark stands before the expected option. The agent reads
    // keys in its own time, so an Enter sent straight after the filter could take whatever option
    // was current before.
    Literal(filter);
    if (!WaitFor("> " + expectCurrent)) return false;
    Keys({"Enter"});
    return true;
  }
  // -p writes the pane to standard output and -J joins wrapped lines, so a message longer than the
  // 120 columns can still be found as one string.
  std::string Screen() { return Tmux({"capture-pane", "-p", "-J", "-t", "t"}).out; }
  bool Shows(const std::string& needle) { return Screen().find(needle) != std::string::npos; }

  // Polls the screen until it shows needle; bounded.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds within = 15s) {
    // The screen is sampled about every 30 ms, so a text that appears and vanishes between two
    // captures can be missed. Wait for texts that stay. On time-out the failure is recorded here
    // with the last screen, and callers only need to stop.
    for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
      if (Shows(needle)) return true;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "screen never showed \"" << needle << "\":\n" << Screen();
    return false;
  }
  // Back in the main menu after a screen that waits for Enter.
  bool PressEnterBackToMenu() {
    // Waiting for the prompt first keeps the Enter from reaching an earlier screen. The cursor
    // mark in the second wait shows that the menu itself is back, with its first option current.
    if (!WaitFor("Press enter to exit...")) return false;
    Keys({"Enter"});
    return WaitFor("> Add connection");
  }

 private:
  testsupport::ProcessResult Tmux(std::vector<std::string> args) {
    // These are tmux's own options and must stand before the command name, hence the insert at the
    // front. -u forces UTF-8, -L picks this console's server, and the empty configuration file
    // keeps a user's key bindings and settings out of the test.
    args.insert(args.begin(), {"-u", "-L", socket_, "-f", "/dev/null"});
    return testsupport::RunProcess(kTmux, args, "", "", {}, 10);
  }
  std::string socket_;
  bool started_ = false;
};

TEST(MenuHelpers, AgentIdIsUpperCaseVersion4Uuid) {
  std::string a = menu::NewAgentId(), b = menu::NewAgentId();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    // ASSERT and not EXPECT, because the fixed positions 14 and 19 read below need all 36
    // characters.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(id[i], '-') << id;
      } else {
        EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'F')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                                 // version
    // In the 8-4-4-4-12 layout, index 14 opens the third group and index 19 the fourth. The two
    // top bits of the variant digit are 10, which leaves only 8, 9, A and B.
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
  }
}

// The shipped agent without a terminal says why and ends instead of waiting for keys.
TEST(MenuSession, WithoutATerminalTheAgentEnds) {
  Install in;
  auto r = testsupport::RunProcess(testsupport::BuiltProgram("quenmar"), {"--path=" + in.dir().path()}, "", "", {}, 30);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  // The whole output is compared, so a menu or prompt printed next to the message would fail the
  // test too.
  EXPECT_EQ(r.out, std::string(components::kNoTerminalMessage) + "\n");
}

TEST(MenuSession, HeaderMenuAndExit) {
  Install in;
  Console c(in);
  ASSERT_TRUE(c.started());
  std::string s = c.Screen();
  EXPECT_NE(s.find("corvenal 1.5.20"), std::string::npos) << s;
  // The current option is marked with "> " and the others are indented by two spaces, so the
  // prefixes also check that the cursor starts on the first entry.
  for (const char* item : {"> Add connection", "  List connections", "  Edit connection", "  Exit"})
    EXPECT_NE(s.find(item), std::string::npos) << item << "\n" << s;
  ASSERT_TRUE(c.Choose("exi", "Exit"));
  ASSERT_TRUE(c.WaitFor("RESULT rc=0"));
  s = c.Screen();
  EXPECT_NE(s.find("Bye!"), std::string::npos) << s;
  // capture-pane shows only the visible screen, so the prompt is missing here only if it was
  // really erased.
  EXPECT_EQ(s.find("Please select an option"), std::string::npos) << "the screen is cleared before Bye!\n" << s;
}

TEST(MenuSession, ListShowsTheStoredConnections) {
  Install in;
  int64_t a = in.Add("backup-01", "conn-a");
  int64_t b = in.Add("backup-02", "conn-b", /*active=*/false);
  // The stored time is read before the console starts and is then expected in the table exactly as
  // the store returned it.
  std::string lastA = in.Row(a)->LastUpdated;
  Console c(in);
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.Choose("List", "List connections"));
  ASSERT_TRUE(c.WaitFor("| ID |"));
  std::string s = c.Screen();
  EXPECT_NE(s.find("| ID |   NAME    |     TOOL     | VERSION | STATUS |    LAST UPDATED     |"), std::string::npos)
      << s;
  // The expected row depends on column widths. The ID column is two characters wide because of its
  // heading, so a one-digit id is followed by one space of padding and one before the border.
  // Longer ids or names would change the layout.
  EXPECT_NE(s.find("| " + std::to_string(a) + "  | backup-01 | Fixture Tool | 1       | true   | " + lastA + " |"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("| " + std::to_string(b) + "  | backup-02 | Fixture Tool | 1       | false  |"), std::string::npos)
      << s;
  EXPECT_LT(s.find("backup-01"), s.find("backup-02")) << "store order";
  ASSERT_TRUE(c.PressEnterBackToMenu());
}

TEST(MenuSession, EditActions) {
  // The moves count from Active, where the action list opens. Three moves reach Remove because
  // another action lies between it and Deactived, so inserting or reordering actions in the menu
  // means changing these lists. Deactived is spelt as the screen shows it.
  struct Case {
    const char* name;
    std::vector<std::string> downs;  // moves from "Active" to the action
    std::string spinnerEnd;          // "" for Back
    // The first two cases start in the opposite state, so the check of the row afterwards proves
    // that the action changed it.
    bool startActive;
    // The row afterwards: none when removed.
    std::optional<bool> activeAfter;
  } cases[] = {
      {"Active", {}, "Connection activated.", false, true},
      {"Deactived", {"Down"}, "Connection deactivated.", true, false},
      {"Remove", {"Down", "Down", "Down"}, "Connection removed.", true, std::nullopt},
      {"Back", {"Down", "Down", "Down", "Down"}, "", true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Install in;
    int64_t other = in.Add("other", "conn-o");
    int64_t id = in.Add("edited", "conn-e", k.startActive);
    Console c(in);
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.Choose("Edit", "Edit connection"));
    // Back is not an option of the main menu, so seeing it without the cursor mark means the
    // connection list has opened.
    ASSERT_TRUE(c.WaitFor("  Back"));
    ASSERT_TRUE(c.Choose("edited", "Fixture Tool (edited)"));
    ASSERT_TRUE(c.WaitFor("  Back"));
    c.Keys(k.downs);
    // Confirms that all the moves have been handled before Enter is sent. An early Enter could run
    // a different action, Remove included.
    ASSERT_TRUE(c.WaitFor(std::string("> ") + k.name));
    c.Keys({"Enter"});
    if (k.spinnerEnd.empty()) {
      // Back does no work, so there is neither a spinner line nor a wait for Enter, and the menu
      // returns at once.
      ASSERT_TRUE(c.WaitFor("> Add connection"));
    } else {
      // The three bytes are the UTF-8 form of the check mark U+2714, which starts a successful
      // final line. A failed one starts with U+2716, written \xE2\x9C\x96 in the tests below.
      ASSERT_TRUE(c.WaitFor("\xE2\x9C\x94 " + k.spinnerEnd));
      ASSERT_TRUE(c.PressEnterBackToMenu());
    }
    auto row = in.Row(id);
    // Once both sides agree on whether there is a row, activeAfter can be read below whenever the
    // row exists.
    ASSERT_EQ(row.has_value(), k.activeAfter.has_value());
    if (row) {
      EXPECT_EQ(row->IsActive, *k.activeAfter);
    }
    ASSERT_TRUE(in.Row(other).has_value());
    EXPECT_TRUE(in.Row(other)->IsActive) << "the other connection is untouched";
  }
}

TEST(MenuSession, EditThenBackReturnsToTheMenu) {
  Install in;
  in.Add("only", "conn-1");
  Console c(in);
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.Choose("Edit", "Edit connection"));
  ASSERT_TRUE(c.Choose("Back", "Back"));
  ASSERT_TRUE(c.WaitFor("> Add connection"));
  // Choosing Exit shows that the menu still takes input after the way back, and does not merely
  // look restored.
  ASSERT_TRUE(c.Choose("Exit", "Exit"));
  ASSERT_TRUE(c.WaitFor("RESULT rc=0"));
  EXPECT_EQ(in.Rows().size(), 1u);
}

// Two connections with the same tool and name are listed twice, and both entries lead to the later one.
TEST(MenuSession, SameLabelSelectsTheLaterConnection) {
  for (int entry : {0, 1}) {
    SCOPED_TRACE(entry);
    Install in;
    int64_t first = in.Add("twin", "conn-1");
    int64_t later = in.Add("twin", "conn-2");
    Console c(in);
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.Choose("Edit", "Edit connection"));
    // No filter is typed here: the cursor already stands on the first twin, and a Down moves it to
    // the second. Both entries read the same on screen, so only the stored rows can show which
    // connection was taken.
    ASSERT_TRUE(c.WaitFor("> Fixture Tool (twin)"));
    std::string s = c.Screen();
    size_t at = s.find("Fixture Tool (twin)");
    EXPECT_NE(s.find("Fixture Tool (twin)", at + 1), std::string::npos) << "listed twice:\n" << s;
    if (entry == 1) c.Keys({"Down"});
    c.Keys({"Enter"});
    ASSERT_TRUE(c.WaitFor("  Deactived"));
    // The action list opens on Active, so a single Down reaches Deactived.
    c.Keys({"Down", "Enter"});
    ASSERT_TRUE(c.WaitFor("Connection deactivated."));
    ASSERT_TRUE(c.PressEnterBackToMenu());
    EXPECT_TRUE(in.Row(first)->IsActive);
    // The same expectation holds for both values of entry: picking the first twin also deactivates
    // the row added last.
    EXPECT_FALSE(in.Row(later)->IsActive);
  }
}

// Add connection failures that need no answer from the central server, which is never contacted.
TEST(MenuSession, AddConnectionRefusedLocally) {
  // Comes before the Install, whose settings.ini needs the port. It lives to the end of the test,
  // so the count covers all three cases.
  ConnectionCounter server;
  Install in("https://127.0.0.1:" + std::to_string(server.port()));
  // The stored connection id equals the token typed in the second case. That case expects a
  // duplicate, so the token must be trimmed before it is compared.
  int64_t stored = in.Add("backup-01", "TOKEN-STORED");
  struct Case {
    const char* name;
    std::string typed;
    std::string failure;
    // False when the screen shows a general text in place of the real reason. The log is then left
    // unchecked.
    bool loggedAsShown;
  } cases[] = {
      {"empty token", "", "Connection token is required.", true},
      {"stored token, blanks around it", "  TOKEN-STORED \t",
       "Connection already exists just edit it and sync params connectionId: " + std::to_string(stored), true},
      // Blanks are not an empty input; the link refuses the empty token before any request.
      {"blanks only", "   ", "An unexpected error occurred. Please try again later.", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts a new console on the same install, so the error log grows from case to
    // case. The logged texts differ, so a line left by one case cannot satisfy the check of
    // another.
    Console c(in);
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.Choose("Add", "Add connection"));
    ASSERT_TRUE(c.WaitFor("Enter connection token: "));
    if (!k.typed.empty()) c.Literal(k.typed);
    c.Keys({"Enter"});
    ASSERT_TRUE(c.WaitFor("\xE2\x9C\x96 " + k.failure));
    ASSERT_TRUE(c.WaitFor("Press enter to exit..."));
    EXPECT_EQ(c.Screen().find("Validating connection..."), std::string::npos) << "the spinner line was replaced";
    ASSERT_TRUE(c.PressEnterBackToMenu());
    if (k.loggedAsShown) {
      std::string log = testsupport::ReadFile(utils::LogFilePath("error"));
      EXPECT_NE(log.find("local.ERROR: " + k.failure), std::string::npos) << log;
    }
  }
  EXPECT_EQ(server.count(), 0);
  EXPECT_EQ(in.Rows().size(), 1u);
}

// Left alone, the console ends with the idle message and exit code 0 on every waiting screen.
TEST(MenuSession, IdleTimeOutEndsTheConsole) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // filter to type, option it selects
    std::string waitingOn;
  } cases[] = {
      {"main menu", {}, "> Add connection"},
      {"connection list", {{"List", "List connections"}}, "Press enter to exit..."},
      {"edit action", {{"Edit", "Edit connection"}, {"idle", "Fixture Tool (idle)"}}, "  Sync params"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Install in;
    in.Add("idle", "conn-idle");
    // The shortened time-out applies from the start, so the steps have to be typed before it runs
    // out. Much less than 1.5 seconds could end the console halfway through them on a slow
    // machine.
    Console c(in, {"QUENMAR_TEST_IDLE_SECONDS=1.5"});
    ASSERT_TRUE(c.started());
    for (const auto& [filter, option] : k.steps) ASSERT_TRUE(c.Choose(filter, option));
    ASSERT_TRUE(c.WaitFor(k.waitingOn));
    ASSERT_TRUE(c.WaitFor("RESULT rc=0", 20s));
    std::string s = c.Screen();
    EXPECT_NE(s.find(kIdleMessage), std::string::npos) << s;
    // The message must stand below the screen that was waiting, which is therefore not erased. If
    // that screen were gone, find would return npos, the largest size_t, and this check would fail
    // as well.
    EXPECT_LT(s.find(k.waitingOn), s.find(kIdleMessage)) << s;
  }
}

// Add connection and Sync params hold the idle timer, up to and including their wait for Enter; once back in
// the menu the countdown runs again.
TEST(MenuSession, IdleTimerHeldDuringLongFlows) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;
    std::string typed;  // into the token input, when there is one
    std::chrono::milliseconds serverDelay;  // a central server slower than the time-out; 0: none is called
  } cases[] = {
      {"add connection", {{"Add", "Add connection"}}, "TOKEN-STORED", 0ms},
      {"sync params", {{"Edit", "Edit connection"}, {"held", "Fixture Tool (held)"}, {"Sync", "Sync params"}}, "", 0ms},
      {"add connection, slow activation", {{"Add", "Add connection"}}, "TOKEN-SLOW", 2500ms},
      {"sync params, slow run", {{"Edit", "Edit connection"}, {"held", "Fixture Tool (held)"}, {"Sync", "Sync params"}},
       "", 2500ms},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::ProductServer central;
    // Both routes answer 404 after the delay, so the flows fail, which is fine because only the
    // timing matters. The 2500 ms delay is two and a half times the idle limit of one second, so a
    // timer still counting would fire during the request.
    central.Route("POST", "/central/connections/TOKEN-SLOW/activate",
                  {.status = 404, .body = R"({"message":"gone"})", .delay = k.serverDelay});
    central.Route("GET", "/connections/TOKEN-STORED/agent/settings",
                  {.status = 404, .body = R"({"message":"gone"})", .delay = k.serverDelay});
    central.Start();
    Install in(k.serverDelay.count() ? central.url() : "https://127.0.0.1:1");
    // The one row serves several cases: its id makes the typed TOKEN-STORED a duplicate, and Sync
    // params asks for settings under the same id.
    in.Add("held", "TOKEN-STORED");
    Console c(in, {"QUENMAR_TEST_IDLE_SECONDS=1"});
    ASSERT_TRUE(c.started());
    for (const auto& [filter, option] : k.steps) ASSERT_TRUE(c.Choose(filter, option));
    if (!k.typed.empty()) {
      ASSERT_TRUE(c.WaitFor("Enter connection token: "));
      c.Literal(k.typed);
      c.Keys({"Enter"});
    }
    // In the slow cases this wait also spans the server's delay. Had the idle timer ended the
    // console meanwhile, the prompt would not appear.
    ASSERT_TRUE(c.WaitFor("Press enter to exit..."));
    // Twice the time-out at the final wait: the timer must not fire.
    std::this_thread::sleep_for(2s);
    std::string s = c.Screen();
    ASSERT_EQ(s.find(kIdleMessage), std::string::npos) << s;
    ASSERT_EQ(s.find("RESULT"), std::string::npos) << s;
    c.Keys({"Enter"});
    ASSERT_TRUE(c.WaitFor("> Add connection"));
    // No key is sent after the return to the menu, so the console can only end through the
    // restarted countdown.
    ASSERT_TRUE(c.WaitFor("RESULT rc=0", 20s));
    EXPECT_NE(c.Screen().find(kIdleMessage), std::string::npos) << c.Screen();
  }
}

// The central server's side of Add connection and of a connection run, stood in on loopback HTTPS.
class CentralServer {
 public:
  // The server runs before any route is set. Tests need its URL for the Install and may add or
  // change answers while the console is already connected to it.
  CentralServer() { server_.Start(); }
  std::string url() const { return server_.url(); }
  testsupport::ProductServer& raw() { return server_; }

  void Activation(const std::string& token, int status, const std::string& body) {
    server_.Route("POST", "/central/connections/" + token + "/activate", {.status = status, .body = body});
  }
  // The answer carries its own connection id, which differs from the token typed. That id is what
  // gets stored and what later requests use in their path.
  static std::string Accepted(const std::string& connectionId, const std::string& tool = "Fixture Tool") {
    return R"({"result":{"data":{"server":"srv-01","tool":{"name":")" + tool +
           R"("},"tenant_id":"tenant-9","connection_id":")" + connectionId + R"(","settings":{}}}})";
  }
  // The connection's settings for a run of the fixture importer.
  void Settings(const std::string& connectionId, const std::string& settingsJson) {
    // Can be called again for the same connection to change what the next run receives. The second
    // route accepts the log lines a run posts.
    server_.Route("GET", "/connections/" + connectionId + "/agent/settings",
                  {.body = R"({"result":{"settings":)" + settingsJson +
                           R"(,"last_collect_date":"2024-05-01T10:00:00Z"}})"});
    server_.Route("POST", "/connections/" + connectionId + "/agent/data-collect/logs", {.status = 201, .body = "{}"});
  }
  size_t Count(const std::string& method, const std::string& path) const { return server_.Count(method, path); }
  std::vector<testsupport::RecordedRequest> Requests() const { return server_.Requests(); }

 private:
  testsupport::ProductServer server_;
};

bool IsUpperUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison covers both mistakes: a dash in the wrong place and another character where a
    // dash belongs. An empty string has already failed the length check.
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  }
  return true;
}

TEST(MenuServerSession, AddConnectionActivatesStoresAndRuns) {
  CentralServer central;
  central.Activation("TOKEN-NEW", 200, CentralServer::Accepted("conn-new"));
  central.Settings("conn-new", R"({"skip_send":"true"})");
  Install in(central.url());
  Console c(in);
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.Choose("Add", "Add connection"));
  ASSERT_TRUE(c.WaitFor("Enter connection token: "));
  c.Literal("  TOKEN-NEW ");  // pasted with blanks around it
  c.Keys({"Enter"});
  ASSERT_TRUE(c.WaitFor("Press enter to exit..."));
  EXPECT_TRUE(c.Shows("\xE2\x9C\x94 Connection processed successfully!")) << c.Screen();

  ASSERT_EQ(central.Count("POST", "/central/connections/TOKEN-NEW/activate"), 1u);
  std::string agentId;
  for (const auto& r : central.Requests()) {
    if (r.path != "/central/connections/TOKEN-NEW/activate") continue;
    auto body = utils::json::Parse(r.body);
    ASSERT_TRUE(body.has_value()) << r.body;
    // A missing agent_id becomes an empty string, which then fails the IsUpperUuid check. The
    // count asserted above guarantees that exactly one request supplies the value.
    agentId = body->value("agent_id", "");
  }
  EXPECT_TRUE(IsUpperUuid(agentId)) << agentId;

  auto rows = in.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The connection's name is the server field of the activation answer. The agent id must be the
  // one sent in the request, since the central server knows the agent by it.
  EXPECT_EQ(rows[0].Name, "srv-01");
  EXPECT_EQ(rows[0].TenantId, "tenant-9");
  EXPECT_EQ(rows[0].AgentId, agentId);
  EXPECT_EQ(rows[0].ConnectionId, "conn-new");
  EXPECT_EQ(rows[0].Tool, "Fixture Tool");
  EXPECT_EQ(rows[0].Version, "1");
  EXPECT_EQ(rows[0].Configs, "");
  EXPECT_TRUE(rows[0].IsActive);

  // The run at once, under the new identity.
  ASSERT_EQ(central.Count("GET", "/connections/conn-new/agent/settings"), 1u);
  for (const auto& r : central.Requests()) {
    if (r.path == "/connections/conn-new/agent/settings") {
      EXPECT_EQ(r.Header("X-Connection-Agent-Id"), agentId);
    }
  }
  ASSERT_TRUE(c.PressEnterBackToMenu());

  // Runs started later in the same console report the operation the first Add connection set.
  central.Settings("conn-new", R"({"fail":"product unreachable"})");
  ASSERT_TRUE(c.Choose("Edit", "Edit connection"));
  ASSERT_TRUE(c.Choose("srv-01", "Fixture Tool (srv-01)"));
  ASSERT_TRUE(c.Choose("Sync", "Sync params"));
  ASSERT_TRUE(c.WaitFor("product unreachable"));
  // Sync params alone does not set an operation; a fresh console reports none, as the sync case of
  // FailingRunShowsTheFeedbackBelowTheLoggedLine expects. Here increment is left over from the Add
  // connection made earlier in the same process.
  EXPECT_TRUE(c.Shows("Operation: increment")) << c.Screen();
  ASSERT_TRUE(c.PressEnterBackToMenu());
}

// Refusals by the central server: the spinner's text depends on the status alone, the server's own text goes to
// the error log, and nothing is stored.
TEST(MenuServerSession, AddConnectionRefusedByTheServer) {
  CentralServer central;
  struct Case {
    std::string token;
    int status;
    std::string body;
    std::string shown;
    std::string logged;  // "" when not checked
  } cases[] = {
      {"T401", 401, R"({"message":"token expired"})", "Unauthorized access. Please check your token or update agent.",
       "token expired"},
      {"T403", 403, R"({"message":"already in use"})", "Forbidden access. The connection is already in use.",
       "already in use"},
      {"T404", 404, R"({"message":"no such token"})", "Connection not found. Please check the connection token.",
       "no such token"},
      {"T422", 422, R"({"message":"bad agent id"})", "An unexpected error occurred. Please try again later.",
       "bad agent id"},
      {"T502", 502, "<html>bad gateway</html>", "An unexpected error occurred. Please try again later.",
       "An unexpected error occurred, please check server status or contact support."},
      {"TNOREPLY", 0, "", "An unexpected error occurred. Please try again later.", ""},
  };
  for (const auto& k : cases) {
    // Status 0 stands for no answer at all: the route drops the connection instead of replying.
    if (k.status == 0) central.raw().Route("POST", "/central/connections/" + k.token + "/activate", {.drop = true});
    else central.Activation(k.token, k.status, k.body);
  }
  Install in(central.url());
  // One console goes through all the refusals, which also shows that a refusal leaves the menu
  // usable for the next attempt.
  Console c(in);
  ASSERT_TRUE(c.started());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.token);
    ASSERT_TRUE(c.Choose("Add", "Add connection"));
    ASSERT_TRUE(c.WaitFor("Enter connection token: "));
    c.Literal(k.token);
    c.Keys({"Enter"});
    ASSERT_TRUE(c.WaitFor("\xE2\x9C\x96 " + k.shown));
    // Each token has a path of its own, so a count of one means that the agent did not repeat the
    // refused request.
    EXPECT_EQ(central.Count("POST", "/central/connections/" + k.token + "/activate"), 1u);
    ASSERT_TRUE(c.PressEnterBackToMenu());
    if (!k.logged.empty()) {
      std::string log = testsupport::ReadFile(utils::LogFilePath("error"));
      // The HTML body of the 502 case carries no message to quote, so the log is expected to hold
      // the agent's general text.
      EXPECT_NE(log.find("local.ERROR: " + k.logged), std::string::npos) << log;
    }
  }
  EXPECT_TRUE(in.Rows().empty());
}

// A tool the agent does not know cannot be stored: the console names it and ends with exit code 1.
TEST(MenuServerSession, AddConnectionOfAnUnknownToolEndsTheConsole) {
  CentralServer central;
  central.Activation("TOKEN-X", 200, CentralServer::Accepted("conn-x", "Tape Robot 3000"));
  Install in(central.url());
  Console c(in);
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.Choose("Add", "Add connection"));
  ASSERT_TRUE(c.WaitFor("Enter connection token: "));
  c.Literal("TOKEN-X");
  c.Keys({"Enter"});
  ASSERT_TRUE(c.WaitFor("RESULT rc=1"));
  // Reading the screen once is enough, because RESULT is printed only after the agent has ended.
  EXPECT_TRUE(c.Shows("Error saving connection of tool \"Tape Robot 3000\"")) << c.Screen();
  EXPECT_TRUE(in.Rows().empty());
  // No settings request means that the run which normally follows an activation did not start.
  EXPECT_EQ(central.Count("GET", "/connections/conn-x/agent/settings"), 0u);
}

// Sync params runs the connection whatever its active flag says and shows the run's outcome; a connection that
// another process is importing is left alone.
TEST(MenuServerSession, SyncParams) {
  struct Case {
    const char* name;
    bool active;
    std::string settings;
    std::string mark;   // how the spinner ended
    std::string shown;  // part of its last line
    bool lockedElsewhere = false;
  } cases[] = {
      {"inactive connection", false, R"({"skip_send":"true"})", "\xE2\x9C\x94 ", "Connection synced with success!"},
      {"failing run", true, R"({"fail":"product unreachable"})", "\xE2\x9C\x96 ", "Error: product unreachable"},
      {"run of another process", true, R"({"skip_send":"true"})", "\xE2\x9C\x96 ",
       "Connection synced is being imported by another process", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CentralServer central;
    central.Settings("conn-s", k.settings);
    Install in(central.url());
    int64_t id = in.Add("synced", "conn-s", k.active);
    // Declared outside the if so that the lock is held until the end of the case, for as long as
    // the console runs. Inside the block it would be released before the console starts.
    std::optional<utils::FileLock> other;
    if (k.lockedElsewhere) {
      // The lock an import pass holds for this connection (the console is another process).
      std::string folder = utils::JoinPath(variables::GPATH, "storage/Fixture Tool/1");
      ASSERT_TRUE(utils::MakePrivateDirs(folder));
      // With id 1 the file is storage/Fixture Tool/1/1.lock: tool, version, then row id. The
      // result has two layers, the outer for errors and the inner for a lock that somebody else
      // holds, so both are tested before it is moved out.
      auto lock = utils::FileLock::TryLock(folder + "/" + std::to_string(id) + ".lock");
      ASSERT_TRUE(lock && *lock);
      other = std::move(**lock);
    }
    Console c(in);
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.Choose("Edit", "Edit connection"));
    ASSERT_TRUE(c.Choose("synced", "Fixture Tool (synced)"));
    ASSERT_TRUE(c.Choose("Sync", "Sync params"));
    ASSERT_TRUE(c.WaitFor(k.shown));
    std::string s = c.Screen();
    // Steps back to the newline before the text, so line + 1 is the start of that line. On the
    // very first line rfind returns npos, and npos + 1 wraps to 0, which is right too. The mark
    // compared there is four bytes: three for the symbol and one for the space.
    size_t line = s.rfind('\n', s.find(k.shown));
    EXPECT_EQ(s.compare(line + 1, k.mark.size(), k.mark), 0) << s;
    // The locked case expects no request: the agent gives up before it asks for the settings.
    EXPECT_EQ(central.Count("GET", "/connections/conn-s/agent/settings"), k.lockedElsewhere ? 0u : 1u);
    ASSERT_TRUE(c.PressEnterBackToMenu());
    EXPECT_EQ(in.Row(id)->IsActive, k.active) << "syncing leaves the flag as it was";
  }
}

// A failing run logs its error line, which ends the spinner; the flow's failure, the run's feedback text, is
// shown all the same, below that line.
TEST(MenuServerSession, FailingRunShowsTheFeedbackBelowTheLoggedLine) {
  struct Case {
    const char* name;
    bool add;               // Add connection; else Sync params of a stored connection
    std::string operation;  // Add connection sets it to increment
  } cases[] = {{"add connection", true, "increment"}, {"sync params", false, "none"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CentralServer central;
    central.Activation("TOKEN-F", 200, CentralServer::Accepted("conn-f"));
    central.Settings("conn-f", R"({"fail":"product unreachable"})");
    Install in(central.url());
    // The name matches the server field of the activation answer, so both cases expect the same
    // log line apart from the operation.
    if (!k.add) in.Add("srv-01", "conn-f");
    Console c(in);
    ASSERT_TRUE(c.started());
    if (k.add) {
      ASSERT_TRUE(c.Choose("Add", "Add connection"));
      ASSERT_TRUE(c.WaitFor("Enter connection token: "));
      c.Literal("TOKEN-F");
      c.Keys({"Enter"});
    } else {
      ASSERT_TRUE(c.Choose("Edit", "Edit connection"));
      ASSERT_TRUE(c.Choose("srv-01", "Fixture Tool (srv-01)"));
      ASSERT_TRUE(c.Choose("Sync", "Sync params"));
    }
    ASSERT_TRUE(c.WaitFor("Press enter to exit..."));
    std::string s = c.Screen();
    // Error appears twice because the log line's own label is followed by the feedback text, which
    // itself begins with Error.
    size_t logged = s.find("\xE2\x9C\x96 Operation: " + k.operation +
                           ", Name: srv-01, Tool: Fixture Tool, Error: Error: product unreachable");
    // The newline and mark in front tell the feedback from the logged line, which contains the
    // same words further along.
    size_t feedback = s.find("\n\xE2\x9C\x96 Error: product unreachable\n");
    ASSERT_NE(logged, std::string::npos) << s;
    ASSERT_NE(feedback, std::string::npos) << s;
    EXPECT_LT(logged, feedback) << s;
    EXPECT_LT(feedback, s.find("Press enter to exit...")) << s;
    EXPECT_EQ(central.Count("GET", "/connections/conn-f/agent/settings"), 1u);
    ASSERT_TRUE(c.PressEnterBackToMenu());
  }
}

}  // namespace
