#pragma once
// The import pass and one connection run.
#include <string>
#include <utility>
#include <vector>

#include "repositories/repositories.h"

namespace increment {

// Runs every active connection in order; a failing connection never stops the pass.
void Run(const std::vector<repositories::ToolSetting>& connections);

// One connection run. retrieveFeedback: false in the pass (messages printed), true in the console (returned).
std::pair<bool, std::string> Process(const repositories::ToolSetting& connection, bool retrieveFeedback);

}  // namespace increment
