/*
 * Declares the records and calls through which the agent reads and changes its local store. Reads
 * return a value or an error, and changes return a status. The Id in a record read from the store
 * is the key that the change and delete calls expect, so a typical path is to read a row, act on
 * it and pass its Id back.
 */
#pragma once
// The local store import.db: one operation per statement, each with its own handle, every value bound.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/sqlite.h"

namespace repositories {

// One registered connection (join of tool_settings with tools).
struct ToolSetting {
  // Row id in tool_settings; 0 means the record was not read from the store.
  int64_t Id = 0;
  std::string Name;
  std::string TenantId;
  std::string AgentId;
  std::string ConnectionId;
  std::string Configs;
  // Name of the tool taken from the tools table, not its id.
  std::string Tool;
  std::string Version;
  bool IsActive = false;
  std::string LastUpdated;
  bool operator==(const ToolSetting&) const = default;
};

struct Tool {
  int64_t Id = 0;
  std::string Name;
};

// A row is unique by its four text fields together, so one session id can appear under several
// names or types.
struct DataProtectorRunningSession {
  int64_t Id = 0;
  std::string ConnectionId;
  std::string SessionId;
  std::string SessionName;
  std::string SessionType;
  bool operator==(const DataProtectorRunningSession&) const = default;
};

// Id is filled when a row is read and ignored when one is added.
struct ClumioRunningTask {
  int64_t Id = 0;
  std::string ConnectionId;
  std::string TaskId;
  std::string TaskCategory;
  bool operator==(const ClumioRunningTask&) const = default;
};

// import.db in GPATH, else ./import.db; one connection, 5-second busy wait.
std::string DatabasePath();
utils::Result<utils::sqlite::Db> DBConnection();

utils::Result<std::vector<ToolSetting>> GetToolSettings();
// Gives an error of kind NoRows when no connection has this id.
utils::Result<ToolSetting> GetToolSettingsById(int64_t id);
utils::Result<ToolSetting> GetToolSettingByConnectionId(const std::string& connectionId);
// Returns the new row's id. The tool must already be in the tools table, otherwise the call fails
// with NoRows and stores nothing.
utils::Result<int64_t> AddToolSetting(const std::string& name, const std::string& tenantId, const std::string& agentId,
                                      const std::string& connectionId, const std::string& toolName,
                                      const std::string& versionName, const std::string& configs);
// This and the two calls below report success even when the id matches no row.
utils::Status ChangeStatusToolSettingById(int64_t id, bool isActive);
utils::Status LastUpdatedChange(int64_t id, const std::string& startTimeExecution);
utils::Status RemoveToolSettingById(int64_t id);
utils::Result<Tool> GetToolByName(const std::string& name);

utils::Result<std::vector<DataProtectorRunningSession>> GetDataProtectorRunningSessions(
    const std::string& connectionId, const std::string& sessionType);
// Adding the same session again succeeds and leaves one row.
utils::Status AddDataProtectorRunningSession(const DataProtectorRunningSession& session);
utils::Status DeleteDataProtectorRunningSession(int64_t id);

utils::Result<std::vector<ClumioRunningTask>> GetClumioRunningTasks(const std::string& connectionId,
                                                                    const std::string& taskCategory);
utils::Status AddClumioRunningTask(const ClumioRunningTask& task);
utils::Status DeleteClumioRunningTask(int64_t id);

// The five CREATE TABLE statements of the local store, in creation order.
const std::vector<std::string>& SchemaStatements();

}  // namespace repositories
