// Plan, job and restore rows of the Arcserve UDP importer, through its row handlers and processors, and its
// text readers (log lines, plan XML, sizes in messages, times).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../rows.h"
#include "imports/arcServeUDP/arcServeUDPV9/client.h"
#include "imports/arcServeUDP/arcServeUDPV9/jobSessions.h"
#include "imports/arcServeUDP/arcServeUDPV9/policies.h"
#include "imports/arcServeUDP/arcServeUDPV9/restores.h"
#include "variables/variables.h"

using namespace arcServeUDPV9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Result sets in query order: plans, jobs, restores.
  sqlClient = std::make_unique<fuzzrows::Driver>(fuzzrows::Parse(input));
  ArcServeUDPClient client({});
  if (auto policies = client.getPolicies()) (void)PolicyProcessor().Process(*policies);
  if (auto sessions = client.getJobSessions("2024-03-01 08:00:00", "2024-03-02 08:00:00"))
    (void)JobSessionProcessor().Process(*sessions);
  if (auto restores = client.getRestores("2024-03-01 08:00:00", "2024-03-02 08:00:00"))
    (void)RestoreEvidenceProcessor().Process(*restores);
  (void)resolveLogs(input);
  (void)getSizeFromLogMessages(input);
  (void)convertApiDateToTimestamp(input);
  for (int64_t flag : {1, 2, 4, 8}) (void)getRetentionDaysFromXML(flag, input);
  sqlClient.reset();
  variables::LogStack.clear();
  return 0;
}
