#pragma once
// SHA-256, HMAC-SHA256, AES-256-GCM, secure random bytes and base64, on OpenSSL.
#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils::crypto {

std::string Sha256(std::string_view data);                          // 32 raw bytes
std::string HmacSha256Hex(std::string_view key, std::string_view data);  // lower-case hex
std::string Hex(std::string_view bytes);                            // lower-case hex
Result<std::string> RandomBytes(size_t n);
std::string Base64Encode(std::string_view bytes);                   // standard alphabet, padded
Result<std::string> Base64Decode(std::string_view text);

inline constexpr size_t GcmNonceSize = 12;
inline constexpr size_t GcmTagSize = 16;

// AES-256-GCM with a fresh random nonce; returns nonce || tag || ciphertext. key must be 32 bytes.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext);
// Opens nonce || tag || ciphertext; fails when the tag does not match.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed);

}  // namespace utils::crypto
