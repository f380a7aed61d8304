/*
 * Describes one restore session and the step that turns a list of them into evidence records,
 * split into an abstract interface and the implementation that fills it.
 */
#pragma once
// Restores: restore sessions that ended inside the window.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/records.h"

namespace veaamV12 {

struct restoreItem {
  std::string Status;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Size;
  std::string SessionId;
  bool operator==(const restoreItem&) const = default;
};

class RestoreProcessor {
 public:
  // Virtual so that an implementation can be deleted through a base pointer.
  virtual ~RestoreProcessor() = default;
  virtual std::vector<utils::RestoreEvidence> ProcessRestores(const std::vector<restoreItem>& items) = 0;
};

class PrepareRestoreProcessor : public RestoreProcessor {
 public:
  std::vector<utils::RestoreEvidence> ProcessRestores(const std::vector<restoreItem>& items) override;
};

}  // namespace veaamV12
