#pragma once
// Range-checked 64-bit arithmetic for sums such as "days x 86400 + start" built from product values: an
// overflow is an error naming the field, never a wrapped time.
#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace utils {

inline Result<int64_t> CheckedAdd(int64_t a, int64_t b, std::string_view what) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return Failf("{} out of range: {} + {}", what, a, b);
  return r;
}

inline Result<int64_t> CheckedMul(int64_t a, int64_t b, std::string_view what) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return Failf("{} out of range: {} * {}", what, a, b);
  return r;
}

// start + count * unit (e.g. a retention of count days from start), checked at each step.
inline Result<int64_t> CheckedAddScaled(int64_t start, int64_t count, int64_t unit, std::string_view what) {
  auto m = CheckedMul(count, unit, what);
  if (!m) return m;
  return CheckedAdd(start, *m, what);
}

}  // namespace utils
