/*
 * Checks the text made from 16 bytes and the error for other lengths, including the lengths just
 * below and above.
 */
#include "utils/uuid.h"

#include <gtest/gtest.h>

namespace {

TEST(UUIDFromBytes, WritesTheBytesInTheOrderGiven) {
  struct Case {
    std::string bytes;
    std::string want;  // the text, or the error
  } cases[] = {
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16),
       "01020304-0506-0708-090a-0b0c0d0e0f10"},
      {std::string(16, '\0'), "00000000-0000-0000-0000-000000000000"},
      {std::string(16, '\xff'), "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {"", "invalid UUID (got 0 bytes)"},
      {std::string(15, 'a'), "invalid UUID (got 15 bytes)"},
      {std::string(17, 'a'), "invalid UUID (got 17 bytes)"},
      // The display text itself is not 16 bytes.
      {"01020304-0506-0708-090a-0b0c0d0e0f10", "invalid UUID (got 36 bytes)"},
  };
  for (const auto& c : cases) {
    auto got = utils::UUIDFromBytes(c.bytes);
    // Text and error share one comparison, so a success where an error is due, or the reverse,
    // fails on the differing string.
    EXPECT_EQ(got ? *got : got.error().text(), c.want);
  }
}

}  // namespace
