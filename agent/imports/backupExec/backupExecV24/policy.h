#pragma once
// Policies with their resource containers.
#include <vector>

#include "imports/backupExec/backupExecV24/client.h"
#include "utils/records.h"

namespace backupExecV24 {

class PreparePolicy {
 public:
  std::vector<utils::Policy> ProcessPolicies(const std::vector<policyItem>& items) const;
};

}  // namespace backupExecV24
