#pragma once
// Command line and mode dispatch of quenmar.
#include <string>
#include <vector>

namespace command {

// Defines the flags, parses argv after the program name and fills the process-wide settings. Ends the process
// for a rejected command line (2) or a help request of an undefined help flag (0).
void ParseCommandLine(int argc, char** argv);

// Help, version, then the mode. Returns true when the program ends without the console.
bool Run();

void displayHelpInformation();
bool handleOperationMode();
void processIncrementalMode();

}  // namespace command
