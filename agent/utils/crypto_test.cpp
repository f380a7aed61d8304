/*
 * Checks the crypto helpers against published vectors, against OpenSSL's own encoder and against
 * each other. The HMAC and base64 tests compare exact text. The sealer test cannot, as each nonce
 * is random, so it checks the length and opens the result again with AesGcmOpen.
 */
#include "utils/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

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
    // Names the failing case in the output, since all cases share the same expectations.
    SCOPED_TRACE(c.data);
    const std::string raw = utils::crypto::HmacSha256(c.key, c.data);
    EXPECT_EQ(raw.size(), 32u);
    EXPECT_EQ(utils::crypto::Hex(raw), c.hex);
    EXPECT_EQ(utils::crypto::HmacSha256Hex(c.key, c.data), c.hex);
  }
}

// RFC 4648 section 10, then every length up to a few blocks against OpenSSL's encoder, appended after text
// that must stay as it was.
TEST(Base64, EncodesAsTheStandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };

  // Both entry points run on each vector; the prefix shows that appending neither overwrites nor
  // shifts earlier text.
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(utils::crypto::Base64Encode(bytes), text);
    std::string out = "prefix:";
    utils::crypto::Base64EncodeTo(bytes, out);
    EXPECT_EQ(out, "prefix:" + text);
  }
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // The extra byte holds the terminating NUL that EVP_EncodeBlock writes but leaves out of its
    // return value, so the resize removes it.
    std::string want(4 * ((n + 2) / 3) + 1, '\0');
    want.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                                    static_cast<int>(n))));
    std::string out(n % 17, 'x');  // short and long strings, so that appending also grows past the inline buffer
    const std::string prefix = out;
    utils::crypto::Base64EncodeTo(bytes, out);
    ASSERT_EQ(out, prefix + want) << "length " << n;
    // Decoding the reference text also covers each padding length, as n passes through all
    // remainders of 3.
    ASSERT_EQ(utils::crypto::Base64Decode(want).value(), bytes) << "length " << n;
  }
}

TEST(GcmSealer, AppendsASealedValueAndLeavesTheTextAsItWasOnFailure) {
  // A digest is an easy way to get a key of exactly 32 bytes.
  const std::string key = utils::crypto::Sha256("sealer test key");
  auto sealer = utils::crypto::GcmSealer::Create(key);
  ASSERT_TRUE(sealer) << sealer.error().text();
  // Empty, tiny and larger texts: with "kept" in front the totals are 32, 33 and 1032 bytes.
  for (const std::string& plain : {std::string(), std::string("x"), std::string(1000, 'v')}) {
    std::string out = "kept";
    ASSERT_TRUE(sealer->SealTo(plain, out));
    ASSERT_EQ(out.size(), 4 + utils::crypto::GcmNonceSize + utils::crypto::GcmTagSize + plain.size());
    EXPECT_EQ(out.substr(0, 4), "kept");
    EXPECT_EQ(utils::crypto::AesGcmOpen(key, out.substr(4)).value(), plain);
  }
  auto moved = std::move(*sealer);
  std::string out = "kept";
  auto st = sealer->SealTo("x", out);  // NOLINT(bugprone-use-after-move): a moved-from sealer refuses
  ASSERT_FALSE(st);
  EXPECT_EQ(out, "kept");
  // The move carries key and id over, so the new object still matches the context this thread has
  // prepared.
  EXPECT_TRUE(moved.SealTo("x", out));
}

}  // namespace
