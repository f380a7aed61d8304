#pragma once
// Repeated policy pairs removed before sending.
#include <vector>

#include "utils/records.h"

namespace commvaultV1132::processor::policy {

// Keeps the first of each (PolicyName, AssetName) pair, compared byte for byte; order is kept.
std::vector<utils::Policy> Process(const std::vector<utils::Policy>& policies);

}  // namespace commvaultV1132::processor::policy
