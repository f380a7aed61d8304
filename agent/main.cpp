// quenmar: start-up only. Flags -> settings -> local store -> mode, or the console.
#include <cstdio>

#include "IdleState/IdleState.h"
#include "command/command.h"
#include "components/components.h"
#include "menu/menu.h"
#include "setup/setup.h"

// Defined only in the test build of the agent; absent (null) in the program that ships.
extern "C" void quenmar_test_hooks() __attribute__((weak));

int main(int argc, char** argv) {
  if (quenmar_test_hooks) quenmar_test_hooks();
  command::ParseCommandLine(argc, argv);
  setup::Setting();
  setup::SetupDatabase();
  if (command::Run()) return 0;
  // The console: without a terminal it would wait for keys that never come.
  if (auto st = components::RequireTerminal(); !st) {
    std::puts(st.error().text().c_str());
    return 1;
  }
  components::ClearConsole();
  IdleState::Launch(menu::IdleTimeout);
  menu::MainMenu();
}
