// quenmar: start-up only. Flags -> settings -> local store -> mode, or the console.
#include "command/command.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
  command::ParseCommandLine(argc, argv);
  setup::Setting();
  setup::SetupDatabase();
  if (command::Run()) return 0;
  // The console arrives with the menu; until then mode "none" ends quietly.
  return 0;
}
