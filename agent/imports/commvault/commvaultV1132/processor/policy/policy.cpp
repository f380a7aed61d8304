/*
 * Filters the list in one pass: a set remembers the pairs already met, and a record is copied out
 * only when its pair was newly inserted.
 */
#include "imports/commvault/commvaultV1132/processor/policy/policy.h"

#include <set>
#include <string>
#include <utility>

namespace commvaultV1132::processor::policy {

std::vector<utils::Policy> Process(const std::vector<utils::Policy>& policies) {
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<utils::Policy> kept;
  for (const auto& p : policies)
    if (seen.emplace(p.PolicyName, p.AssetName).second) kept.push_back(p);
  return kept;
}

}  // namespace commvaultV1132::processor::policy
