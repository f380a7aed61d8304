// A small program of the console kit for the terminal tests: each scenario shows some widgets the way the
// console uses them, so that a test can drive it under tmux like an operator.
//   console_demo [--idle-ms=N] [--task-ms=N] [--path=DIR] full|longtask
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "IdleState/IdleState.h"
#include "components/components.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace {

// Parses the options, checks for a terminal, starts the idle countdown and then hands control to
// one scenario. One scenario loops through menu, input, table and spinner until the operator
// quits; the other holds the countdown still during a long task. The countdown runs beside both
// from before their first widget.
void Say(const std::string& s) { components::WriteOut(s + "\n"); }

// Runs until the second entry of the last menu, index 1, is chosen; "Again" starts over with a
// cleared screen.
int Full() {
  while (true) {
    components::ClearConsole();
    size_t i = components::Select({"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"});
    Say("chosen: " + std::to_string(i));
    std::string typed = components::Input("Enter connection token");
    // The brackets make leading and trailing spaces, or an empty input, visible to the test.
    Say("typed: [" + typed + "]");
    components::PrintTable({"ID", "Name", "Last updated"},
                           {{"1", "backup server with a rather long name here", "2024-05-01 10:00:00"},
                            {"2", typed, ""}});
    {
      components::Spinner spin("Validating connection...");
      utils::MakeLog("Saving connection", "info");
      Say("");  // keep the spinner's line
      utils::MakeLog("Connection token is required.", "error");
      spin.Fail("the flow's outcome, below the logged line");
      spin.Fail("not shown: the flow has already ended it");
    }
    components::PrintCentered("centred");
    if (components::Select({"Again", "Quit"}) == 1) {
      Say("Bye!");
      return 0;
    }
  }
}

int LongTask(int taskMs) {
  components::ClearConsole();
  // Suspends the countdown so that a task longer than the idle limit survives, for example
  // --task-ms=2000 with --idle-ms=500. It is resumed only after the spinner is gone, and the menu
  // that follows then waits under a running countdown again.
  IdleState::Stop();
  {
    components::Spinner spin("Long task...");
    std::this_thread::sleep_for(std::chrono::milliseconds(taskMs));
    spin.Succeed("Long task done");
  }
  IdleState::Resume();
  components::Select({"Stay"});
  return 0;
}

}  // namespace

// An argument that matches none of the prefixes becomes the scenario, and the last one wins. A
// misspelt option therefore ends as "unknown scenario" with exit code 2, unless a valid name
// follows it.
int main(int argc, char** argv) {
  long idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(IdleState::kIdleTimeout).count();
  int taskMs = 0;
  std::string scenario;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--idle-ms=", 0) == 0) idleMs = std::stol(a.substr(10));
    else if (a.rfind("--task-ms=", 0) == 0) taskMs = std::stoi(a.substr(10));
    else if (a.rfind("--path=", 0) == 0) variables::GPATH = a.substr(7);
    else scenario = a;
  }
  // Checked before the countdown starts and before any widget draws; without a usable terminal the
  // program prints the reason and returns 1.
  if (auto st = components::RequireTerminal(); !st) {
    Say(st.error().text());
    return 1;
  }
  variables::CURRENT_VERSION = "1.5.20";
  IdleState::Launch(std::chrono::milliseconds(idleMs));
  if (scenario == "full") return Full();
  if (scenario == "longtask") return LongTask(taskMs);
  Say("unknown scenario");
  return 2;
}
