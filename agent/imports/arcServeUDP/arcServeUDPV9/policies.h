#pragma once
// Plan rows are policies already: one pair per plan and machine, in query order, repeats kept.
#include <vector>

#include "utils/error.h"
#include "utils/records.h"

namespace arcServeUDPV9 {

struct PolicyProcessor {
  utils::Result<std::vector<utils::Policy>> Process(const std::vector<utils::Policy>& policies) const {
    return policies;
  }
};

}  // namespace arcServeUDPV9
