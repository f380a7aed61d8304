/*
 * Clears the terminal, writes the coloured header and reports activity to the idle timer.
 * ClearConsole tries the system's clear command first and falls back to an escape sequence when it
 * cannot be started or fails.
 */
#include "components/screen.h"

#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IdleState/IdleState.h"
#include "components/terminal.h"
#include "components/text.h"
#include "variables/variables.h"

extern char** environ;

namespace components {

namespace {

constexpr std::string_view kHeaderColour = "\033[1;97;44m", kReset = "\033[0m";

bool RunClear() {
  // Buffered text must go out first, or it would appear after the child has cleared the screen.
  std::fflush(stdout);
  pid_t pid = 0;
  char arg0[] = "clear";
  char* argv[] = {arg0, nullptr};
  if (posix_spawnp(&pid, "clear", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // A signal can cut the wait short; without the retry the child would stay unreaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string HeaderText() {
  std::string text = "corvenal";
  if (!variables::CURRENT_VERSION.empty()) text += " " + variables::CURRENT_VERSION;
  return text;
}

std::string RenderHeader(size_t columns) {
  return std::string(kHeaderColour) + HeaderLine(HeaderText(), columns) + std::string(kReset) + "\n";
}

void PrintHeader() { WriteOut(RenderHeader(TerminalWidth())); }

void PrintCentered(std::string_view text) { WriteOut(Centre(text, TerminalWidth()) + "\n"); }

void ClearConsole() {
  if (!RunClear()) WriteOut("\033[H\033[2J\033[3J");
  PrintHeader();
  IdleState::Refresh();
}

}  // namespace components
