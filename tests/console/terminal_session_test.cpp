// The kit on a real terminal: the demo program runs in a tmux pane, keys are typed with send-keys and the
// screen is read with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "components/terminal.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;

const std::string kTmux = "/usr/bin/tmux";

// Each object runs its own tmux server with one pane, reached through Tmux(). Call Run() first,
// then alternate WaitFor() with Keys() or Literal(): keys are sent blindly, so waiting for the
// expected text is what puts them at the right prompt.
class Pane {
 public:
  explicit Pane(const testsupport::TempDir& dir) {
    static std::atomic<int> n{0};
    // The process id keeps test processes that run side by side apart and the counter keeps the
    // panes of one process apart, so kill-server in one destructor cannot end another pane's
    // server.
    socket_ = "qconsole-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    // After the demo: its exit code and whether the terminal's settings are those it started with.
    dir.write("run.sh",
              "trap : INT\n"  // Ctrl-C at the terminal reaches this shell too: carry on to the report
              "S=$(stty -g)\n"
              "\"" + testsupport::BuiltProgram("console_demo") + "\" --path=\"" + dir.path() + "\" \"$@\"\n"
              "rc=$?\n"
              "if [ \"$(stty -g)\" = \"$S\" ]; then t=restored; else t=changed; fi\n"
              "echo \"RESULT rc=$rc tty=$t\"\n");
    script_ = dir.file("run.sh");
    // The 100 columns are relied on below, where centred text is checked by its left margin.
    // Without start-up files the prompt stays the plain $ that Run() waits for.
    Tmux({"new-session", "-d", "-s", "t", "-x", "100", "-y", "40",
          "env LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile"});
  }
  ~Pane() { Tmux({"kill-server"}); }

  // args goes into the shell line unquoted, so "--task-ms=20000 longtask" reaches the demo as two
  // arguments. Meant for a fresh pane: a $ anywhere on the screen ends the wait.
  void Run(const std::string& args) {
    EXPECT_TRUE(WaitFor("$"));  // capture-pane drops the blank after the prompt
    Literal("bash " + script_ + " " + args);
    Keys({"Enter"});
  }
  // With -l tmux types the text as it stands; without it a word such as Enter would be taken for
  // the key.
  void Literal(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", text}); }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> a = {"send-keys", "-t", "t"};
    a.insert(a.end(), keys.begin(), keys.end());
    Tmux(a);
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "t"}).out; }
  bool CursorVisible() { return Tmux({"display-message", "-p", "-t", "t", "#{cursor_flag}"}).out == "1\n"; }

  // Polls the screen until it shows needle; bounded.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds within = 10s) {
    // The steady clock keeps the deadline right when the system time is changed. A time-out is
    // recorded here together with the screen, so callers need ASSERT_TRUE only to stop the test.
    for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
      if (Screen().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "screen never showed \"" << needle << "\":\n" << Screen();
    return false;
  }

 private:
  testsupport::ProcessResult Tmux(std::vector<std::string> args) {
    // These options belong to tmux itself and must come before the command name. -L picks this
    // pane's server and -f /dev/null keeps the user's configuration out.
    args.insert(args.begin(), {"-u", "-L", socket_, "-f", "/dev/null"});
    return testsupport::RunProcess(kTmux, args, "", "", {}, 10);
  }
  std::string socket_, script_;
};

TEST(TerminalSession, SelectFilterInputTableSpinner) {
  testsupport::TempDir dir;
  Pane p(dir);
  p.Run("full");
  ASSERT_TRUE(p.WaitFor("> Alpha"));
  std::string s = p.Screen();
  EXPECT_NE(s.find("corvenal 1.5.20"), std::string::npos) << s;
  EXPECT_NE(s.find("Please select an option"), std::string::npos);
  EXPECT_NE(s.find("  Echo"), std::string::npos);
  EXPECT_EQ(s.find("Foxtrot"), std::string::npos) << "only five options at once:\n" << s;
  EXPECT_FALSE(p.CursorVisible());

  // Five steps from Alpha (0) reach Foxtrot (5); with five rows the window has to start at 1,
  // which pushes Alpha out.
  p.Keys({"Down", "Down", "Down", "Down", "Down"});
  ASSERT_TRUE(p.WaitFor("> Foxtrot"));
  EXPECT_EQ(p.Screen().find("Alpha"), std::string::npos) << "scrolled by one:\n" << p.Screen();

  p.Literal("GO");
  ASSERT_TRUE(p.WaitFor("(filter: GO)"));
  EXPECT_NE(p.Screen().find("> Golf"), std::string::npos);
  EXPECT_EQ(p.Screen().find("Bravo"), std::string::npos);
  p.Keys({"Enter"});
  // 6 is Golf's place in the whole list counted from 0, not its place among the filtered matches.
  ASSERT_TRUE(p.WaitFor("chosen: 6"));

  ASSERT_TRUE(p.WaitFor("Enter connection token:"));
  EXPECT_TRUE(p.CursorVisible());
  p.Literal(" tok-1234x");
  p.Keys({"BSpace"});
  ASSERT_TRUE(p.WaitFor("Enter connection token:  tok-1234"));
  p.Keys({"Enter"});
  ASSERT_TRUE(p.WaitFor("typed: [ tok-1234]"));

  ASSERT_TRUE(p.WaitFor("+----+-----------------------------+---------------------+"));
  s = p.Screen();
  EXPECT_NE(s.find("| ID |            NAME             |    LAST UPDATED     |"), std::string::npos) << s;
  // The cell breaks after 27 columns because "long" would bring the line to 32, over the limit of
  // 30; the column is then only as wide as those 27.
  EXPECT_NE(s.find("| 1  | backup server with a rather | 2024-05-01 10:00:00 |"), std::string::npos) << s;
  EXPECT_NE(s.find("|    | long name here              |                     |"), std::string::npos) << s;
  EXPECT_NE(s.find("| 2  | tok-1234                    |                     |"), std::string::npos) << s;

  ASSERT_TRUE(p.WaitFor("Connection token is required."));
  s = p.Screen();
  EXPECT_NE(s.find("\xE2\x9C\x96 Connection token is required.\n\xE2\x9C\x96 the flow's outcome, below the logged line\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("not shown"), std::string::npos) << s;
  // (100 - 7) / 2 = 46 blanks centre the seven letters in the pane's 100 columns.
  EXPECT_NE(s.find(std::string(46, ' ') + "centred"), std::string::npos) << s;

  ASSERT_TRUE(p.WaitFor("> Again"));
  p.Keys({"Down", "Enter"});
  ASSERT_TRUE(p.WaitFor("RESULT rc=0 tty=restored"));
  EXPECT_NE(p.Screen().find("Bye!"), std::string::npos);
  EXPECT_TRUE(p.CursorVisible());
}

// Ctrl-C ends the program wherever it waits, and the terminal is given back each time.
TEST(TerminalSession, InterruptRestoresTheTerminal) {
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::pair<std::string, std::vector<std::string>>> steps;  // wait for text, then send keys
  } cases[] = {
      {"in the select list", "full", {{"> Alpha", {"Down", "C-c"}}}},
      {"in the input", "full", {{"> Alpha", {"Enter"}}, {"Enter connection token:", {"a", "b", "C-c"}}}},
      {"while a spinner runs", "--task-ms=20000 longtask", {{"Long task...", {"C-c"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    // A new pane for each case, so a RESULT line of the case before cannot satisfy the wait.
    // Declared after dir, it is destroyed first, while dir still exists.
    Pane p(dir);
    p.Run(c.args);
    for (const auto& [text, keys] : c.steps) {
      ASSERT_TRUE(p.WaitFor(text));
      p.Keys(keys);
    }
    // 130 is 128 + 2, the usual code for an end by SIGINT. The 20 s task outlasts the 10 s wait,
    // so the spinner case passes only if Ctrl-C cut it short.
    ASSERT_TRUE(p.WaitFor("RESULT rc=130 tty=restored"));
    EXPECT_TRUE(p.CursorVisible());
  }
}

TEST(TerminalSession, IdleTimeOutAfterALongSuspendedTask) {
  testsupport::TempDir dir;
  Pane p(dir);
  // The task outlasts the time-out several times while the timer is suspended; the countdown starts afresh
  // when it ends and then ends the program inside the select list.
  p.Run("--idle-ms=300 --task-ms=1500 longtask");
  ASSERT_TRUE(p.WaitFor("Long task done"));
  ASSERT_TRUE(p.WaitFor("RESULT rc=0 tty=restored"));
  std::string s = p.Screen();
  size_t done = s.find("Long task done"), idle = s.find("Tempo de inatividade excedido. Encerrando o programa.");
  ASSERT_NE(idle, std::string::npos) << s;
  EXPECT_LT(done, idle) << s;
  EXPECT_TRUE(p.CursorVisible());
}

TEST(TerminalSession, WithoutATerminalTheConsoleSaysSoAndEnds) {
  testsupport::TempDir dir;
  auto r = testsupport::RunProcess(testsupport::BuiltProgram("console_demo"), {"--path=" + dir.path(), "full"},
                                   "", "", {}, 10);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  // Compares the whole of the captured output, so a stray prompt or escape code fails too.
  EXPECT_EQ(r.out, std::string(components::kNoTerminalMessage) + "\n");
}

}  // namespace
