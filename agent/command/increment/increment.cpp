#include "command/increment/increment.h"

namespace increment {

void Run(const std::vector<repositories::ToolSetting>&) {}

std::pair<bool, std::string> Process(const repositories::ToolSetting&, bool) { return {false, ""}; }

}  // namespace increment
