#pragma once
// The importer registry: the one table of tools, each with exactly one version key.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace imports {

class ToolExecutor;

struct ToolInfo {
  std::string Name;
  // Version key -> executor. An executor not built into this agent is null: its runs end as not supported.
  std::map<std::string, std::shared_ptr<ToolExecutor>> Executors;
};

// Filled once on first use and never changed afterwards.
const std::map<std::string, ToolInfo>& ToolsAvailables();

std::vector<std::string> GetToolNames();
// The version key of a registered tool, or "" for a name that is not registered.
std::string GetVersionByToolName(const std::string& toolName);
// The executor for (tool, version), or null when that pair has none.
std::shared_ptr<ToolExecutor> FindExecutor(const std::string& toolName, const std::string& version);

// Test builds register a fixture importer before start-up; never called in production.
void RegisterForTests(const std::string& toolName, const std::string& version, std::shared_ptr<ToolExecutor> executor);

}  // namespace imports
