/*
 * Keeps the agent's connections, and the sessions and tasks noted as running, in a SQLite file.
 * The public functions supply SQL, bound values and a row reader, and three private helpers do the
 * work: one runs a statement, one collects all rows, one takes a single row. Errors travel back as
 * values, and a missing single row has its own error kind, so callers can tell it from a broken
 * store. The tables must exist before the other calls; the statements that create them are only
 * listed here, and the caller runs them.
 */
#include "repositories/repositories.h"

#include "utils/logs.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace repositories {

using utils::Fail;
using utils::Result;
using utils::Status;
using utils::sqlite::Db;
using utils::sqlite::Value;

namespace {

// The column order is a contract with ReadToolSetting, which reads by position. The inner join
// drops a connection whose tool_id matches no row in tools. tool_id is TEXT and tools.id INTEGER;
// SQLite applies numeric affinity to the text side, so '2' matches 2.
constexpr const char* kSelectToolSettings =
    "SELECT tool_settings.id, tool_settings.name AS tool_settings_name, tool_settings.tenant_id, "
    "tool_settings.agent_id, tool_settings.connection_id, tool_settings.configs, tools.name AS tool_name, "
    "tool_settings.version_name AS version, tool_settings.is_active, tool_settings.last_updated "
    "FROM tool_settings JOIN tools ON tool_settings.tool_id = tools.id";

// Indexes 0 to 9 follow kSelectToolSettings; a column added in the middle there shifts every index
// after it here. Index 6 is the tool's name from tools, not the stored tool_id.
ToolSetting ReadToolSetting(const utils::sqlite::Stmt& st) {
  ToolSetting t;
  t.Id = st.Int(0);
  t.Name = st.Text(1);
  t.TenantId = st.Text(2);
  t.AgentId = st.Text(3);
  t.ConnectionId = st.Text(4);
  t.Configs = st.Text(5);
  t.Tool = st.Text(6);
  t.Version = st.Text(7);
  t.IsActive = st.Int(8) != 0;
  t.LastUpdated = st.Text(9);
  return t;
}

// The kind, not the text, is what callers should test to recognise a missing row.
utils::Error NoRows() { return utils::Error(utils::sqlite::NoRowsText, utils::ErrorKind::NoRows); }

// Runs one statement on its own handle.
Status ExecOnce(std::string_view sql, const std::vector<Value>& args) {
  auto db = DBConnection();
  if (!db) return Fail(db.error());
  auto st = db->Exec(sql, args);
  // Closed explicitly so that a failure to close reaches the caller. If the statement failed as
  // well, its error is the one returned.
  auto closed = db->Close();
  if (!st) return st;
  return closed;
}

// Reads all rows of one statement on its own handle. A stepping error ends the list early when tolerant.
template <typename T, typename F>
Result<std::vector<T>> QueryAll(std::string_view sql, const std::vector<Value>& args, F read, bool tolerant) {
  auto db = DBConnection();
  if (!db) return Fail(db.error());
  // Declared after db and therefore destroyed before it, so the statement is gone by the time its
  // connection goes.
  auto st = db->Prepare(sql, args);
  if (!st) return Fail(st.error());
  std::vector<T> out;
  for (;;) {
    auto row = st->Step();
    if (!row) {
      // The rows read so far are returned as a success, so the caller cannot tell a shortened list
      // from a complete one.
      if (tolerant) break;
      return Fail(row.error());
    }
    // A successful step without a row marks the end; with no match at all the result is an empty
    // list, not an error.
    if (!*row) break;
    out.push_back(read(*st));
  }
  return out;
}

// Steps once and returns the first row; further matches are ignored. No match gives the NoRows
// error, unlike QueryAll, which gives an empty list.
template <typename T, typename F>
Result<T> QueryOne(std::string_view sql, const std::vector<Value>& args, F read) {
  auto db = DBConnection();
  if (!db) return Fail(db.error());
  auto st = db->Prepare(sql, args);
  if (!st) return Fail(st.error());
  auto row = st->Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRows());
  return read(*st);
}

}  // namespace

// Worked out on each call, so a change to GPATH takes effect with the next handle opened.
std::string DatabasePath() {
  return variables::GPATH.empty() ? "./import.db" : utils::JoinPath(variables::GPATH, "import.db");
}

Result<Db> DBConnection() { return Db::Open(DatabasePath(), 5000); }

// IF NOT EXISTS lets the list run again on an existing file, but it also means that a column added
// here does not reach a table that is already there. The UNIQUE constraints are what the INSERT OR
// IGNORE statements rely on to drop duplicates.
const std::vector<std::string>& SchemaStatements() {
  static const std::vector<std::string> stmts = {
      "CREATE TABLE IF NOT EXISTS tool_settings (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
      "tool_id TEXT NOT NULL, version_name TEXT NOT NULL, tenant_id TEXT NOT NULL, agent_id TEXT NOT NULL, "
      "connection_id TEXT NOT NULL, configs TEXT NOT NULL, is_active BOOLEAN NOT NULL, last_updated TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS tools (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS data_protector_running_sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "connection_id VARCHAR(255) NOT NULL, session_id VARCHAR(255) NOT NULL, session_name VARCHAR(255) NOT NULL, "
      "session_type VARCHAR(255) NOT NULL, UNIQUE (connection_id, session_id, session_name, session_type))",
      "CREATE TABLE IF NOT EXISTS clumio_running_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "connection_id VARCHAR(255) NOT NULL, task_id VARCHAR(255) NOT NULL, task_category VARCHAR(255) NOT NULL, "
      "UNIQUE (connection_id, task_id, task_category))",
      "CREATE TABLE IF NOT EXISTS running_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "connection_id VARCHAR(255) NOT NULL, type TINYINT NOT NULL, data TEXT NOT NULL, "
      "UNIQUE (connection_id, type, data))",
  };
  return stmts;
}

Result<std::vector<ToolSetting>> GetToolSettings() {
  return QueryAll<ToolSetting>(kSelectToolSettings, {}, ReadToolSetting, false);
}

Result<ToolSetting> GetToolSettingsById(int64_t id) {
  return QueryOne<ToolSetting>(std::string(kSelectToolSettings) + " WHERE tool_settings.id = ?", {id},
                               ReadToolSetting);
}

Result<ToolSetting> GetToolSettingByConnectionId(const std::string& connectionId) {
  return QueryOne<ToolSetting>(std::string(kSelectToolSettings) + " WHERE tool_settings.connection_id = ?",
                               {connectionId}, ReadToolSetting);
}

Result<Tool> GetToolByName(const std::string& name) {
  return QueryOne<Tool>("SELECT id, name FROM tools WHERE name = ?", {name},
                        [](const utils::sqlite::Stmt& st) { return Tool{st.Int(0), st.Text(1)}; });
}

// Looks the tool up by name first and stores its id as text, since tool_id is a TEXT column. An
// unknown tool returns the NoRows error before anything is written. The new row starts active,
// with the current time as last_updated. The bound values follow the SQL column list, where
// configs precedes version_name, the reverse of the parameter order.
Result<int64_t> AddToolSetting(const std::string& name, const std::string& tenantId, const std::string& agentId,
                               const std::string& connectionId, const std::string& toolName,
                               const std::string& versionName, const std::string& configs) {
  auto tool = GetToolByName(toolName);
  if (!tool) return Fail(tool.error());
  auto db = DBConnection();
  if (!db) return Fail(db.error());
  auto st = db->Exec(
      "INSERT INTO tool_settings (name, tool_id, tenant_id, agent_id, connection_id, configs, version_name, "
      "is_active, last_updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {name, std::to_string(tool->Id), tenantId, agentId, connectionId, configs, versionName, int64_t{1},
       utils::GetDateTimeNow()});
  if (!st) return Fail(st.error());
  // SQLite keeps the last inserted rowid per connection, so it must be read from the handle that
  // did the insert.
  return db->LastInsertId();
}

// The flag is stored as 1 or 0, and ReadToolSetting takes any non-zero value as active.
Status ChangeStatusToolSettingById(int64_t id, bool isActive) {
  return ExecOnce("UPDATE tool_settings SET is_active = ? WHERE id = ?", {int64_t{isActive ? 1 : 0}, id});
}

// Stores the text exactly as given, without checking that it is a date.
Status LastUpdatedChange(int64_t id, const std::string& startTimeExecution) {
  return ExecOnce("UPDATE tool_settings SET last_updated = ? WHERE id = ?", {startTimeExecution, id});
}

// Deletes only the connection's own row; its running sessions, tasks and jobs stay in their
// tables.
Status RemoveToolSettingById(int64_t id) { return ExecOnce("DELETE FROM tool_settings WHERE id = ?", {id}); }

// Tolerant read: failing to open or prepare is an error, but a failure while stepping just ends
// the list.
Result<std::vector<DataProtectorRunningSession>> GetDataProtectorRunningSessions(const std::string& connectionId,
                                                                               const std::string& sessionType) {
  return QueryAll<DataProtectorRunningSession>(
      "SELECT id, connection_id, session_id, session_name, session_type FROM data_protector_running_sessions "
      "WHERE connection_id = ? AND session_type = ?",
      {connectionId, sessionType},
      [](const utils::sqlite::Stmt& st) {
        return DataProtectorRunningSession{st.Int(0), st.Text(1), st.Text(2), st.Text(3), st.Text(4)};
      },
      true);
}

// s.Id is not used, as the table assigns its own. A row equal in all four stored fields is skipped
// and still reports success.
Status AddDataProtectorRunningSession(const DataProtectorRunningSession& s) {
  return ExecOnce(
      "INSERT OR IGNORE INTO data_protector_running_sessions (connection_id, session_id, session_name, "
      "session_type) VALUES (?, ?, ?, ?)",
      {s.ConnectionId, s.SessionId, s.SessionName, s.SessionType});
}

Status DeleteDataProtectorRunningSession(int64_t id) {
  return ExecOnce("DELETE FROM data_protector_running_sessions WHERE id = ?", {id});
}

// Tolerant in the same way as the session list above.
Result<std::vector<ClumioRunningTask>> GetClumioRunningTasks(const std::string& connectionId,
                                                             const std::string& taskCategory) {
  return QueryAll<ClumioRunningTask>(
      "SELECT id, connection_id, task_id, task_category FROM clumio_running_tasks WHERE connection_id = ? AND "
      "task_category = ?",
      {connectionId, taskCategory},
      [](const utils::sqlite::Stmt& st) { return ClumioRunningTask{st.Int(0), st.Text(1), st.Text(2), st.Text(3)}; },
      true);
}

// The task's Id is ignored, and the same task may be stored once per category because the category
// is part of the unique key.
Status AddClumioRunningTask(const ClumioRunningTask& t) {
  return ExecOnce("INSERT OR IGNORE INTO clumio_running_tasks (connection_id, task_id, task_category) VALUES (?, ?, ?)",
                  {t.ConnectionId, t.TaskId, t.TaskCategory});
}

Status DeleteClumioRunningTask(int64_t id) { return ExecOnce("DELETE FROM clumio_running_tasks WHERE id = ?", {id}); }

}  // namespace repositories
