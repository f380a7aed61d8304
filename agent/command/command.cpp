/*
 * Turns the command line into process-wide settings and decides whether the program finishes here
 * or goes on to the console. ParseCommandLine must come before Run, which reads the help text,
 * switches and mode it stored. Help wins over version, and version over the mode; increment loads
 * the connections, runs one import pass and exits.
 */
#include "command/command.h"

#include <iostream>

#include "command/increment/increment.h"
#include "repositories/repositories.h"
#include "utils/flags.h"
#include "variables/build_values.h"
#include "variables/variables.h"

namespace command {

namespace {
bool gHelp = false;
std::string gFlagList;
}  // namespace

void ParseCommandLine(int argc, char** argv) {
  utils::FlagSet flags(argc > 0 ? argv[0] : "quenmar");
  flags.Text("mode", "none", "Operating mode (example: full, increment and once)");
  flags.Text("path", "", "Path to the setting file");
  flags.Switch("debug", "Debug mode");
  flags.Switch("version", "Show version");
  flags.Switch("h", "Show help and options available");
  // With argc 0 there is no program name to skip, so both iterators are argv and the list is
  // empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = flags.Parse(args);
  if (!outcome.ok) {
    std::cerr << outcome.stderrText << std::flush;
    std::exit(outcome.exitCode);
  }
  variables::CURRENT_VERSION = variables::build::appVersion;
  variables::GVersion = flags.GetSwitch("version");
  variables::GMode = flags.GetText("mode");
  variables::GPATH = flags.GetText("path");
  variables::GDebug = flags.GetSwitch("debug");
  variables::SigningSecret = variables::build::signingSecret;
  gHelp = flags.GetSwitch("h");
  gFlagList = flags.Defaults();
}

void displayHelpInformation() {
  std::cout << "Help:\n" << std::flush;
  std::cerr << gFlagList << "\nUsage:\n\nContinuously import all data as it becomes available:\n"
            << "./corvenal_import --mode=increment\n\n"
            << std::flush;
}

bool handleOperationMode() {
  // The default "none" returns false, which leaves the console to open; increment does not return,
  // since exit follows the pass.
  if (variables::GMode == "none") return false;
  if (variables::GMode == "increment") {
    processIncrementalMode();
    std::exit(0);
  }
  return true;
}

void processIncrementalMode() {
  auto connections = repositories::GetToolSettings();
  if (!connections) {
    std::cout << connections.error().text() << std::endl;
    std::exit(1);
  }
  std::cout << "Operation " << variables::GMode << " started\n" << std::flush;
  // Run gives nothing back, so the completed line and exit code 0 follow even when single
  // connections failed.
  increment::Run(*connections);
  std::cout << "Operation " << variables::GMode << " completed\n" << std::flush;
}

bool Run() {
  if (gHelp) {
    displayHelpInformation();
    std::exit(0);
  }
  if (variables::GVersion) {
    std::cout << variables::CURRENT_VERSION << "\n" << std::flush;
    std::exit(0);
  }
  return handleOperationMode();
}

}  // namespace command
