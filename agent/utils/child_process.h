#pragma once
// Running a helper program to its end and taking its standard output, the way the updater runs the agent (and
// the service runner the updater): standard input empty, standard error discarded, standard output read while
// the child runs (so a talkative child never stalls on a full pipe), and a clean start whatever the caller's
// state: an empty signal mask, every signal at its default action, and no descriptor but the three standard ones.
//
//   auto out = utils::RunChild("./quenmar", {"--version"}, std::chrono::seconds(60));
//   if (!out) return utils::Fail(out.error());   // "exit status 1", "signal: Killed", a start failure, ...
#include <chrono>
#include <string>
#include <vector>

#include "utils/error.h"

namespace utils {

// program is used as given (never looked up in PATH); it inherits the environment and the working folder.
// The whole standard output when the child ends with status 0. Otherwise an error: "exit status N" for another
// status, "signal: <name>" when a signal ended it, a start failure naming the program, or (kind Timeout) the
// child did not end within timeout and was killed. timeout 0 waits as long as the child runs.
Result<std::string> RunChild(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}  // namespace utils
