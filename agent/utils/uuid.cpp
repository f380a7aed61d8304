/*
 * Checks the length, then lets libuuid format a copy of the bytes.
 */
#include "utils/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace utils {

Result<std::string> UUIDFromBytes(std::string_view bytes) {
  if (bytes.size() != sizeof(uuid_t)) return Failf("invalid UUID (got {} bytes)", bytes.size());
  uuid_t raw;
  std::memcpy(raw, bytes.data(), sizeof raw);
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text);
}

}  // namespace utils
