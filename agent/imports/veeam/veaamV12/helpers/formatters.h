#pragma once
// The product's job types and session levels in the shared words of the records.
#include <cstdint>
#include <string>

namespace veaamV12::helpers {

// The shared job-type word of a product job type; any other code (restore types included) is its decimal text,
// with the warning "Job type not defined: <code>" logged once per code.
std::string GetJobType(uint32_t code);

// "full" or "incremental" exactly; any other text gives "not_defined" and the warning "Job level not defined: ...".
std::string GetJobLevel(const std::string& level);

}  // namespace veaamV12::helpers
