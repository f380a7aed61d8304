// Report rows and activity logs of the Avamar importer through their readers and converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imports/avamar/avamarV19/processors.h"

using namespace avamarV19;

// The input is used twice: as a JSON array of report rows, then as raw log text. The text readers
// run even when the JSON does not parse or is not an array.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (auto rows = utils::json::Parse(body); rows && rows->is_array()) {
    // Each row is tried as a backup, a replication and a restore, independently, so a row refused
    // by one reader still reaches the others.
    for (size_t i = 0; i < rows->size(); ++i) {
      if (auto b = BackupFromRow((*rows)[i], i)) {
        (void)convertApiDateToTimestamp(b->startDateTime);
        (void)resolveExpiration(b->expirationAt, 1714550400);
        (void)resolveAsset(b->client, b->pluginNumber, b->statusCodeSummary);
        (void)resolveLogs(b->errorCodeSummary, b->statusCodeSummary, b->errorCodeSummary, b->errorCode, "0");
      }
      if (auto r = ReplicationFromRow((*rows)[i], i)) (void)isReplicationSubSession(r->wid);
      (void)RestoreFromRow((*rows)[i], i);
    }
  }
  (void)getHypervVMsFromBackupLog(body);
  (void)resolveJobLevel(body);
  (void)resolveLogs(body, "", "", 0, "0");
  return 0;
}
