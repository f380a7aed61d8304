/*
 * Holds the process-wide table of backup tools and finds the executor for a tool name and version.
 * The rows of kEntries are turned into one map on first use, and the lookups read that map through
 * ToolsAvailables. RegisterForTests changes the same map, so its effect is seen by every later
 * lookup.
 */
#include "imports/registry.h"

#include "imports/IBMStorageProtect/IBMStorageProtectV8122/execute.h"
#include "imports/acronis/acronisV1/execute.h"
#include "imports/arcServeUDP/arcServeUDPV9/execute.h"
#include "imports/avamar/avamarV19/execute.h"
#include "imports/awsBackup/awsBackupV1/execute.h"
#include "imports/azureBackup/azureBackupV1/execute.h"
#include "imports/backupExec/backupExecV24/execute.h"
#include "imports/clumio/clumioV1/execute.h"
#include "imports/commvault/commvaultV1132/execute.h"
#include "imports/dataProtector/dataProtectorV10/execute.h"
#include "imports/dellnetworker/dellnetworkerV3/execute.h"
#include "imports/druva/druvaV1/execute.h"
#include "imports/netBackup/netBackupV104/execute.h"
#include "imports/oracleBackup/oracleBackupV1/execute.h"
#include "imports/sqlNativeBackup/sqlNativeBackupV1/execute.h"
#include "imports/veeam/veaamV12/execute.h"

namespace imports {

namespace {

// make may be null; the version is then still listed, but its executor is a null pointer.
struct Entry {
  const char* tool;
  const char* version;
  std::shared_ptr<ToolExecutor> (*make)();
};

// Executors are added here as their importers are built.
const Entry kEntries[] = {
    {"Data Protector", "10", dataProtectorV10::NewDataProtector},
    {"Veeam Backup", "12", veaamV12::NewVeeamBackup},
    {"Arcserve UDP", "9", arcServeUDPV9::NewArcServeUDP},
    {"Avamar", "19", avamarV19::NewAvamar},
    {"IBM Storage Protect", "8122", IBMStorageProtectV8122::NewIBMStorageProtect},
    {"Clumio", "1", clumioV1::NewClumio},
    {"NetBackup", "104", netBackupV104::NewNetBackup},
    {"Druva", "1", druvaV1::NewDruva},
    {"Acronis Cyber Protect Cloud", "1", acronisV1::NewAcronis},
    {"Dell NetWorker", "3", dellnetworkerV3::NewDellNetworker},
    {"Commvault", "1132", commvaultV1132::NewCommvault},
    {"Azure Backup", "1", azureBackupV1::NewAzureBackup},
    {"Aws Backup", "1", awsBackupV1::NewAwsBackup},
    {"Backup Exec", "24", backupExecV24::NewBackupExec},
    {"Oracle Cloud Infrastructure", "1", oracleBackupV1::NewOracleBackup},
    {"SQL Native Backup", "1", sqlNativeBackupV1::NewSqlNativeBackup},
};

// The static local is built once, on the first call, and that call runs every factory in the
// table. Afterwards all callers asking for the same tool and version share one executor object.
std::map<std::string, ToolInfo>& Mutable() {
  static std::map<std::string, ToolInfo> tools = [] {
    std::map<std::string, ToolInfo> m;
    for (const auto& e : kEntries) {
      // Indexing creates the tool or reuses it, so rows with the same tool name merge into one
      // ToolInfo with several versions. If the version repeats too, the later row wins.
      ToolInfo& info = m[e.tool];
      info.Name = e.tool;
      info.Executors[e.version] = e.make ? e.make() : nullptr;
    }
    return m;
  }();
  return tools;
}

}  // namespace

const std::map<std::string, ToolInfo>& ToolsAvailables() { return Mutable(); }

// Names come in the map's sorted order, not the table's: Acronis Cyber Protect Cloud is first
// although Data Protector heads the table.
std::vector<std::string> GetToolNames() {
  std::vector<std::string> names;
  for (const auto& [name, info] : ToolsAvailables()) names.push_back(name);
  return names;
}

// Gives the first key in Executors, which is unambiguous while each tool has a single version, as
// in the table. An unknown tool gives an empty string.
std::string GetVersionByToolName(const std::string& toolName) {
  const auto& tools = ToolsAvailables();
  auto it = tools.find(toolName);
  if (it == tools.end() || it->second.Executors.empty()) return "";
  return it->second.Executors.begin()->first;
}

// Both strings must match exactly, including case: "Aws Backup" is found, "AWS Backup" is not. A
// null result means an unknown tool, an unknown version or a row without a factory.
std::shared_ptr<ToolExecutor> FindExecutor(const std::string& toolName, const std::string& version) {
  const auto& tools = ToolsAvailables();
  auto it = tools.find(toolName);
  if (it == tools.end()) return nullptr;
  auto ex = it->second.Executors.find(version);
  return ex == it->second.Executors.end() ? nullptr : ex->second;
}

void RegisterForTests(const std::string& toolName, const std::string& version, std::shared_ptr<ToolExecutor> executor) {
  ToolInfo& info = Mutable()[toolName];
  info.Name = toolName;
  // Clearing first leaves the new version as the only one, so GetVersionByToolName returns it. The
  // earlier executors are not restored later.
  info.Executors.clear();
  info.Executors[version] = std::move(executor);
}

}  // namespace imports
