#pragma once
// A job or restore seen unfinished, as the running-job store keeps it until a later run finds it finished.
#include <cstdint>
#include <string>

#include "utils/error.h"
#include "utils/json.h"

namespace druvaV1 {

struct RunningJobSession {
  int64_t JobId = 0;      // for a restore: its restore id
  std::string Endpoint;   // workload key of the workload that returned it
  std::string StartTime;  // API date texts of the window it was first seen unfinished in
  std::string EndTime;
  // Compact JSON, keys in field order.
  std::string ToString() const;
  bool operator==(const RunningJobSession&) const = default;
};

utils::Status FromJson(const utils::json::Node& j, RunningJobSession& r);

}  // namespace druvaV1
