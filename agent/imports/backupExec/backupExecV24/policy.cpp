/*
 * Copies policy items into policy records, one for each item in the same order, with repeats kept.
 */
#include "imports/backupExec/backupExecV24/policy.h"

namespace backupExecV24 {

std::vector<utils::Policy> PreparePolicy::ProcessPolicies(const std::vector<policyItem>& items) const {
  std::vector<utils::Policy> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.PolicyName, i.AssetName});
  return out;
}

}  // namespace backupExecV24
