#pragma once
// Whole-screen pieces of the console: the coloured header across the terminal, centred lines, and
// ClearConsole, which every screen of the console starts with.
#include <cstddef>
#include <string>
#include <string_view>

namespace components {

// "corvenal" and the agent's version.
std::string HeaderText();
// The header as written: one full-width line in colour.
std::string RenderHeader(size_t columns);
void PrintHeader();

// Writes text centred on the terminal's width, followed by a line break.
void PrintCentered(std::string_view text);

// Clears the terminal (the system command clear, or the ANSI sequence when that fails), prints the header and
// counts as operator activity for the idle timer.
void ClearConsole();

}  // namespace components
