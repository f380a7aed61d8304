#include "utils/crypto.h"

#include <gtest/gtest.h>

namespace {

// RFC 4231 cases: the raw form is the hex form's bytes, and keys longer than a block are hashed first.
TEST(HmacSha256, MatchesPublishedVectors) {
  struct Case {
    std::string key, data, hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string raw = utils::crypto::HmacSha256(c.key, c.data);
    EXPECT_EQ(raw.size(), 32u);
    EXPECT_EQ(utils::crypto::Hex(raw), c.hex);
    EXPECT_EQ(utils::crypto::HmacSha256Hex(c.key, c.data), c.hex);
  }
}

}  // namespace
