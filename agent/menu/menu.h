#pragma once
// The interactive console: register a connection from its token, list the connections, and activate,
// deactivate, synchronise or remove one. Runs on the main thread beside the idle timer task.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IdleState/IdleState.h"
#include "repositories/repositories.h"

namespace menu {

// The idle time-out start-up gives the timer. Only the test build of the agent shortens it, before start-up.
inline std::chrono::steady_clock::duration IdleTimeout = IdleState::kIdleTimeout;

// The console loop; ends the process itself ("Exit" or the idle time-out).
[[noreturn]] void MainMenu();

// The Add connection flow; returns to the menu.
void AddConnection();
// The connection table; returns to the menu.
void ListConnectionsMenu();
// selectTool, then actionTool on the chosen connection unless the operator chose "Back".
void ListEditConnection();
// The Id of the chosen connection, or 0 for "Back".
int64_t selectTool();
// One edit action on the connection with that Id.
void actionTool(int64_t toolId);

// A new agent identity: a random (version 4) UUID, 36 characters, hexadecimal letters in capitals.
std::string NewAgentId();

// The edit list: one label per connection in the given order, then "Back", and the Id each label selects
// (a label shared by several connections selects the last of them).
struct ToolChoices {
  std::vector<std::string> items;
  std::map<std::string, int64_t> ids;
};
ToolChoices BuildToolChoices(const std::vector<repositories::ToolSetting>& connections);

// What the spinner shows when the central server refused the token, by the reply's status code.
std::string ActivationFailureText(int status);

}  // namespace menu
