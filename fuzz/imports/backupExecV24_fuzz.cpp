// Policy, job and restore rows of the Backup Exec importer, through its row readers and processors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../rows.h"
#include "imports/backupExec/backupExecV24/client.h"
#include "imports/backupExec/backupExecV24/jobSession.h"
#include "imports/backupExec/backupExecV24/policy.h"
#include "imports/backupExec/backupExecV24/restore.h"
#include "variables/variables.h"

using namespace backupExecV24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Result sets in query order: policies, jobs, restores.
  sqlClient = std::make_unique<fuzzrows::Driver>(fuzzrows::Parse(input));
  BackupExecClient client({});
  if (auto policies = client.GetPolicies()) (void)PreparePolicy().ProcessPolicies(*policies);
  if (auto sessions = client.GetJobSessions("2024-03-01 08:00:00", "2024-03-02 08:00:00"))
    (void)PrepareJobSessionProcessor().ProcessJobSessions(*sessions);
  if (auto restores = client.GetRestores("2024-03-01 08:00:00", "2024-03-02 08:00:00"))
    (void)PrepareRestoreProcessor().ProcessRestores(*restores);
  sqlClient.reset();
  variables::LogStack.clear();
  return 0;
}
