// Version, main-host, policy, session, task, log, media-pool and restore rows of the Veeam importer, through the
// client's row handlers and the processors, in both dialects (their query texts are built from row values).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../rows.h"
#include "imports/veeam/veaamV12/client.h"
#include "variables/variables.h"

using namespace veaamV12;

namespace {

void Run(const std::string& input, const char* databaseType) {
  MAIN_HOST = "localhost";
  VERSION = 12;
  policiesMap.clear();
  // Result sets in query order: version, main host, policies and what each needs, then the sessions of every
  // policy with their tasks, hosts, logs and media pools, then restores.
  Config config;
  config.DatabaseType = databaseType;
  VeeamClient client(config, std::make_unique<fuzzrows::Driver>(fuzzrows::Parse(input)));
  if (!client.GetVersion() || !client.GetMainHost()) return;
  auto policies = client.GetPolicies();
  if (!policies) return;
  (void)PreparePolicy().ProcessPolicies(*policies);
  if (auto sessions = client.GetJobSessions("2024-05-01 10:00:00", "2024-05-02 10:00:00"))
    (void)PrepareJobSessionProcessor().ProcessJobSessions(*sessions);
  if (auto restores = client.GetRestores("2024-05-01 10:00:00", "2024-05-02 10:00:00"))
    (void)PrepareRestoreProcessor().ProcessRestores(*restores);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"mssql", "postgres"}) Run(input, type);
  policiesMap.clear();
  variables::LogStack.clear();
  return 0;
}
