#pragma once
// SHA-256, HMAC-SHA256, AES-256-GCM, secure random bytes and base64, on OpenSSL.
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils::crypto {

std::string Sha256(std::string_view data);                          // 32 raw bytes
std::string HmacSha256(std::string_view key, std::string_view data);     // 32 raw bytes
std::string HmacSha256Hex(std::string_view key, std::string_view data);  // lower-case hex
std::string Hex(std::string_view bytes);                            // lower-case hex
Result<std::string> RandomBytes(size_t n);
std::string Base64Encode(std::string_view bytes);                   // standard alphabet, padded
void Base64EncodeTo(std::string_view bytes, std::string& out);      // the same, appended to out
Result<std::string> Base64Decode(std::string_view text);

inline constexpr size_t GcmNonceSize = 12;
inline constexpr size_t GcmTagSize = 16;

// AES-256-GCM with a fresh random nonce; returns nonce || tag || ciphertext. key must be 32 bytes.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext);
// Opens nonce || tag || ciphertext; fails when the tag does not match.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed);

// AES-256-GCM bound to one key, for sealing many values from many threads: the algorithm is fetched once,
// each thread keeps a context with the key schedule ready, and nonces are cut from a per-thread block of
// secure random bytes (dropped in a forked child), which spares a random-source call per value. Output as
// AesGcmSeal: nonce || tag || ciphertext.
class GcmSealer {
 public:
  static Result<GcmSealer> Create(std::string_view key);  // key must be 32 bytes
  ~GcmSealer();
  GcmSealer(GcmSealer&& o) noexcept : key_(std::move(o.key_)), id_(o.id_) { o.id_ = 0; }
  GcmSealer(const GcmSealer&) = delete;
  GcmSealer& operator=(const GcmSealer&) = delete;
  GcmSealer& operator=(GcmSealer&&) = delete;

  Result<std::string> Seal(std::string_view plaintext) const;
  // Appends nonce || tag || ciphertext to out; on failure out is as it was.
  Status SealTo(std::string_view plaintext, std::string& out) const;

 private:
  GcmSealer(std::string key, uint64_t id) : key_(std::move(key)), id_(id) {}
  std::string key_;
  uint64_t id_ = 0;  // tells a thread's prepared context which sealer it belongs to
};

}  // namespace utils::crypto
