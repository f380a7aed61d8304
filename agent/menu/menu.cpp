/*
 * Drives the operator's console: a loop shows the main list, runs the chosen flow and shows the
 * list again when that flow returns. Adding a connection checks the token against the local store,
 * registers it with the central server, stores the reply as a row and runs a first increment on
 * that row. The edit flow picks an Id from the stored rows and applies one action to it. The idle
 * timer is stopped before the flows that reach increment::Process and resumed after them, and
 * failures that end the process stop the spinner before printing.
 */
#include "menu/menu.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "IdleState/IdleState.h"
#include "command/increment/increment.h"
#include "components/components.h"
#include "http/central.h"
#include "imports/registry.h"
#include "utils/convert.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace menu {

namespace {

void PrintLine(const std::string& text) { components::WriteOut(text + "\n"); }

// A local-store failure inside an edit action ends the console; the spinner goes first so that the message is
// not overwritten by its next frame.
[[noreturn]] void FatalStore(components::Spinner& spin, const utils::Error& err) {
  spin.Stop();
  utils::Fatal(err.text());
}

// A failed read prints its error and yields an empty list, so the table then shows no rows and the
// edit list only "Back".
std::vector<repositories::ToolSetting> ReadConnectionsOrNone() {
  auto rows = repositories::GetToolSettings();
  if (!rows) {
    PrintLine(rows.error().text());
    return {};
  }
  return std::move(*rows);
}

// The steps of Add connection after the token was typed; the caller does the common ending.
void AddConnectionSteps(components::Spinner& spin, const std::string& agentId, const std::string& input) {
  if (input.empty()) {
    spin.Fail("Connection token is required.");
    utils::MakeLog("Connection token is required.", "error");
    return;
  }
  std::string connectionId = utils::TrimSpace(input);

  // A token that is already stored is turned down here, before the server is contacted, so
  // repeating it neither registers it again nor adds a second row.
  if (auto existing = repositories::GetToolSettingByConnectionId(connectionId)) {
    std::string text = "Connection already exists just edit it and sync params connectionId: " +
                       std::to_string(existing->Id);
    spin.Fail(text);
    utils::MakeLog(text, "error");
    return;
  }

  auto reply = http::AddConnection(connectionId, agentId);
  if (!reply) {
    // The text depends on the reply's status only; no status means no usable reply came.
    spin.Fail(ActivationFailureText(reply.error().status().value_or(0)));
    // The log gets the full error, while the screen shows only the text chosen by status.
    utils::MakeLog(reply.error().text(), "error");
    return;
  }

  spin.SetText("Saving connection");
  const auto& data = reply->Result.Data;
  std::string version = imports::GetVersionByToolName(data.Tool.Name);
  // On success this holds the new row's Id, which the read below uses to get the row back with its
  // tool name joined in.
  auto id = repositories::AddToolSetting(data.Name, data.TenantId, agentId, data.ConnectionId, data.Tool.Name,
                                         version, "");
  variables::GMode = "increment";

  // Without the stored row the connection cannot run. A failed insert is named with the tool the server sent,
  // which is what fails when that tool is not registered here.
  utils::Result<repositories::ToolSetting> row =
      id ? repositories::GetToolSettingsById(*id)
         : utils::Result<repositories::ToolSetting>(
               utils::Fail(utils::Error("Error saving connection of tool \"" + data.Tool.Name + "\": " + id.error().text(),
                                       id.error())));
  if (!row) {
    // std::exit does not unwind the stack, so the spinner's destructor would not run; it has to be
    // stopped by hand before the message is printed.
    spin.Stop();
    PrintLine(row.error().text());
    std::exit(1);
  }

  spin.SetText("starting process");
  auto [ok, feedback] = increment::Process(*row, true);
  if (ok) spin.Succeed("Connection processed successfully!");
  else spin.Fail(feedback);
}

}  // namespace

std::string NewAgentId() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters of UUID text plus the terminating zero that uuid_unparse_upper writes.
  char text[37];
  uuid_unparse_upper(raw, text);
  return text;
}

std::string ActivationFailureText(int status) {
  switch (status) {
    case 401: return "Unauthorized access. Please check your token or update agent.";
    case 403: return "Forbidden access. The connection is already in use.";
    case 404: return "Connection not found. Please check the connection token.";
    default: return "An unexpected error occurred. Please try again later.";
  }
}

// For connections 3 and 7, both of tool Commvault and named srv-a, items holds "Commvault (srv-a)"
// twice and then "Back", while ids holds that label once, with the value 7.
ToolChoices BuildToolChoices(const std::vector<repositories::ToolSetting>& connections) {
  ToolChoices c;
  for (const auto& t : connections) {
    std::string label = t.Tool + " (" + t.Name + ")";
    c.items.push_back(label);
    c.ids[label] = t.Id;  // a later connection with the same label takes the label over
  }
  c.items.push_back("Back");
  return c;
}

void MainMenu() {
  components::ClearConsole();
  while (true) {
    components::ClearConsole();
    size_t choice = components::Select({"Add connection", "List connections", "Edit connection", "Exit"});
    components::ClearConsole();
    switch (choice) {
      case 0: AddConnection(); break;
      case 1: ListConnectionsMenu(); break;
      case 2: ListEditConnection(); break;
      // Reached by "Exit", index 3. The loop has no other way out, which is what lets MainMenu be
      // declared noreturn.
      default:
        PrintLine("Bye!");
        std::exit(0);
    }
  }
}

void AddConnection() {
  // Stopped before the prompt, so the timer does not run while the operator types or while the
  // first increment is working.
  IdleState::Stop();
  std::string agentId = NewAgentId();
  std::string input = components::Input("Enter connection token");
  // Created after the input was read, so its frames cannot mix with the prompt.
  components::Spinner spin("Validating connection...");
  // The steps return early on failure; every such return comes back here, so the key press and the
  // restart of the timer below still happen.
  AddConnectionSteps(spin, agentId, input);
  utils::PressEnterToExit();
  IdleState::Resume();
  spin.Stop();
}

void ListConnectionsMenu() {
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : ReadConnectionsOrNone()) {
    rows.push_back({std::to_string(t.Id), t.Name, t.Tool, t.Version, t.IsActive ? "true" : "false", t.LastUpdated});
  }
  components::PrintTable({"ID", "Name", "Tool", "Version", "Status", "Last updated"}, rows);
  utils::PressEnterToExit();
}

// A connection label contains " (", so it can never equal "Back". With no connections the list is
// just "Back" and the result is 0.
int64_t selectTool() {
  ToolChoices c = BuildToolChoices(ReadConnectionsOrNone());
  size_t chosen = components::Select(c.items);
  if (c.items[chosen] == "Back") return 0;
  return c.ids.at(c.items[chosen]);
}

void ListEditConnection() {
  int64_t id = selectTool();
  // 0 can stand for "Back" because the store's AUTOINCREMENT ids start at 1.
  if (id != 0) actionTool(id);
}

// Each case has its own block because it declares a spinner, which is then destroyed before the
// menu returns.
void actionTool(int64_t toolId) {
  components::ClearConsole();
  size_t choice = components::Select({"Active", "Deactived", "Sync params", "Remove", "Back"});
  switch (choice) {
    case 0: {
      components::Spinner spin("Activating connection...");
      // An Id whose row is gone changes nothing and still counts as success; only a store failure
      // reaches FatalStore.
      if (auto st = repositories::ChangeStatusToolSettingById(toolId, true); !st) FatalStore(spin, st.error());
      spin.Succeed("Connection activated.");
      utils::PressEnterToExit();
      return;
    }
    case 1: {
      components::Spinner spin("Deactivating connection...");
      if (auto st = repositories::ChangeStatusToolSettingById(toolId, false); !st) FatalStore(spin, st.error());
      spin.Succeed("Connection deactivated.");
      utils::PressEnterToExit();
      return;
    }
    case 2: {
      IdleState::Stop();
      components::Spinner spin("Syncing connection...");
      auto row = repositories::GetToolSettingsById(toolId);
      // FatalStore does not return, so the row is present from here on.
      if (!row) FatalStore(spin, row.error());
      // Runs whatever the connection's active flag says: the operator asked for it.
      auto [ok, feedback] = increment::Process(*row, true);
      if (ok) spin.Succeed("Connection synced with success!");
      else spin.Fail(feedback);
      utils::PressEnterToExit();
      // Pairs with the Stop at the start of this case; a new early return in between would leave
      // the timer stopped.
      IdleState::Resume();
      return;
    }
    case 3: {
      components::Spinner spin("Removing connection...");
      if (auto st = repositories::RemoveToolSettingById(toolId); !st) FatalStore(spin, st.error());
      spin.Succeed("Connection removed.");
      utils::PressEnterToExit();
      return;
    }
    default:
      components::ClearConsole();
      return;
  }
}

}  // namespace menu
