// quenmar: start-up only. Flags -> settings -> local store -> mode, or the console.
#include "command/command.h"
#include "setup/setup.h"

// Defined only in the test build of the agent; absent (null) in the program that ships.
extern "C" void quenmar_test_hooks() __attribute__((weak));

int main(int argc, char** argv) {
  if (quenmar_test_hooks) quenmar_test_hooks();
  command::ParseCommandLine(argc, argv);
  setup::Setting();
  setup::SetupDatabase();
  if (command::Run()) return 0;
  // The console arrives with the menu; until then mode "none" ends quietly.
  return 0;
}
