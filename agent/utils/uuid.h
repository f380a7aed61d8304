#pragma once
// UUID texts from raw bytes.
#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils {

// The 16 bytes, in the order given, as the lower-case 8-4-4-4-12 text. Any other length fails with
// "invalid UUID (got N bytes)".
Result<std::string> UUIDFromBytes(std::string_view bytes);

}  // namespace utils
