#include "command/command.h"

namespace command {
int Main(int, char**) { return 0; }
}  // namespace command
