/*
 * Wraps OpenSSL for digests, random bytes and AES-256-GCM, and adds hex and base64 text forms.
 * Sealing has two routes with one output layout: AesGcmSeal sets up a cipher context per call,
 * while GcmSealer reuses a context and a block of nonces held per thread, so AesGcmOpen reads the
 * output of both. GcmSealer::Create must come first, because it checks that the cipher exists and
 * registers the fork handler that SealTo relies on.
 */
#include "utils/crypto.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace utils::crypto {

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

std::string Sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(U(data), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes above 0x7f from becoming negative indexes: 0xaf gives 10 and 15,
  // so "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), U(data), data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) { return Hex(HmacSha256(key, data)); }

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports failure as 0 or -1, so 1 is the sole success value.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return Failf("crypto/rand: cannot read random bytes");
  return out;
}

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit group to its two characters: three input bytes become two table reads. The export file
// encodes every value it stores, so this runs over all of its bytes.
struct Base64Pairs {
  char pairs[4096][2];
  constexpr Base64Pairs() : pairs{} {
    for (int i = 0; i < 4096; ++i) {
      // For i = 0x666 the high six bits are 25, 'Z', and the low six are 38, 'm'.
      pairs[i][0] = Base64Alphabet[i >> 6];
      pairs[i][1] = Base64Alphabet[i & 63];
    }
  }
};
constexpr Base64Pairs base64Pairs;

}  // namespace

void Base64EncodeTo(std::string_view bytes, std::string& out) {
  const size_t n = bytes.size();
  // Rounds up to whole groups of three: 4 bytes need 8 characters, and empty input leaves out
  // unchanged. bytes must not point into out, since growing it may move the buffer.
  const size_t start = out.size(), size = start + 4 * ((n + 2) / 3);
  // The size is ours, not the one passed in: g++ 12's library may pass the grown capacity instead.
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    const unsigned char* in = U(bytes);
    char* o = buf + start;
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
      // "foo" is 0x666f6f, split into 0x666 for "Zm" and 0xf6f for "9v".
      const unsigned v = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | in[i + 2];
      std::memcpy(o, base64Pairs.pairs[v >> 12], 2);
      std::memcpy(o + 2, base64Pairs.pairs[v & 0xfff], 2);
    }
    // One byte left fills two characters, its last two bits padded with zeros: "f" becomes "Zg==".
    if (n - i == 1) {
      const unsigned v = unsigned{in[i]} << 16;
      o[0] = Base64Alphabet[v >> 18];
      o[1] = Base64Alphabet[(v >> 12) & 63];
      o[2] = o[3] = '=';
    } else if (n - i == 2) {
      const unsigned v = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8;
      o[0] = Base64Alphabet[v >> 18];
      o[1] = Base64Alphabet[(v >> 12) & 63];
      o[2] = Base64Alphabet[(v >> 6) & 63];
      o[3] = '=';
    }
    return size;
  });
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  Base64EncodeTo(bytes, out);
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // The decoder works on whole groups of four characters, each giving three output bytes.
  if (text.size() % 4 != 0) return Failf("illegal base64 data: length {}", text.size());
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(text), static_cast<int>(text.size()));
  if (n < 0) return Failf("illegal base64 data");
  // EVP_DecodeBlock counts padding as decoded zero bytes: "Zg==" returns 3, and taking off the two
  // '=' leaves the single byte "f".
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext) {
  // OpenSSL gets a bare pointer and reads 32 bytes from it for this cipher, so a shorter key would
  // be read past its end.
  if (key.size() != 32) return Failf("crypto/aes: invalid key size {}", key.size());
  auto nonce = RandomBytes(GcmNonceSize);
  if (!nonce) return Fail(nonce.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(GcmNonceSize + GcmTagSize + plaintext.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // The ciphertext is written behind the space kept for nonce and tag. The tag exists only after
  // the final call, so it is fetched last; a failing step skips the rest.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + GcmNonceSize + GcmTagSize, &len, U(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + GcmNonceSize + GcmTagSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GcmTagSize, o + GcmNonceSize) != 1)
    return Failf("crypto/aes: encryption failed");
  out.replace(0, GcmNonceSize, *nonce);
  return out;
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed) {
  if (key.size() != 32) return Failf("crypto/aes: invalid key size {}", key.size());
  // 28 bytes is the size of a sealed empty text. Anything shorter could not be split into nonce
  // and tag.
  if (sealed.size() < GcmNonceSize + GcmTagSize) return Failf("crypto/aes: ciphertext too short");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string_view nonce = sealed.substr(0, GcmNonceSize);
  // Copied because the control call takes a pointer to non-const data.
  std::string tag(sealed.substr(GcmNonceSize, GcmTagSize));
  std::string_view ct = sealed.substr(GcmNonceSize + GcmTagSize);
  std::string out(ct.size(), '\0');
  int len = 0, fin = 0;
  // The tag must be set before the final call, which compares it. Until that succeeds the
  // decrypted bytes are unauthenticated, so out is dropped on failure.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, U(ct),
                        static_cast<int>(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GcmTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
    return Failf("cipher: message authentication failed");
  return out;
}

namespace {

// Fetched once: an implicit fetch on every init takes OpenSSL's global store lock.
const EVP_CIPHER* Aes256Gcm() {
  // A failed fetch leaves null here for the rest of the process, which Create turns into an error.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Starts at 1 because id 0 marks a moved-from sealer and a context with no usable key.
std::atomic<uint64_t> nextSealerId{1};
// Bumped in a forked child so that no nonce bytes of the parent are used twice.
std::atomic<uint64_t> forkGeneration{0};
std::once_flag atForkOnce;

// One thread's working state, shared by the sealers it uses and therefore free of locks. sealerId
// names the sealer whose key is loaded in ctx; next is the first unused nonce, and the value
// Nonces means the block is spent, as it is at the start.
struct ThreadSealState {
  static constexpr size_t Nonces = 256;
  EVP_CIPHER_CTX* ctx = nullptr;
  uint64_t sealerId = 0;
  unsigned char nonces[Nonces * GcmNonceSize];
  size_t next = Nonces;
  uint64_t generation = 0;
  ~ThreadSealState() {
    EVP_CIPHER_CTX_free(ctx);
    // Unlike a plain memset, this wipe is not optimised away just before the memory goes.
    OPENSSL_cleanse(nonces, sizeof nonces);
  }
};
thread_local ThreadSealState sealState;

}  // namespace

Result<GcmSealer> GcmSealer::Create(std::string_view key) {
  if (key.size() != 32) return Failf("crypto/aes: invalid key size {}", key.size());
  if (!Aes256Gcm()) return Failf("crypto/aes: AES-256-GCM is not available");
  std::call_once(atForkOnce, [] { pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); }); });
  // Ids are not reused, so a context left over from a destroyed sealer cannot be mistaken for one
  // prepared with the new key.
  return GcmSealer(std::string(key), nextSealerId.fetch_add(1));
}

GcmSealer::~GcmSealer() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

Result<std::string> GcmSealer::Seal(std::string_view plaintext) const {
  std::string out;
  if (auto st = SealTo(plaintext, out); !st) return Fail(st.error());
  return out;
}

Status GcmSealer::SealTo(std::string_view plaintext, std::string& out) const {
  if (id_ == 0) return Failf("crypto/aes: sealer was moved from");
  ThreadSealState& t = sealState;
  if (!t.ctx && !(t.ctx = EVP_CIPHER_CTX_new())) return Failf("crypto/aes: encryption failed");
  // The key schedule is rebuilt only when this thread last used another sealer; alternating
  // between two sealers rebuilds it at each switch.
  if (t.sealerId != id_) {
    if (EVP_EncryptInit_ex(t.ctx, Aes256Gcm(), nullptr, U(key_), nullptr) != 1) {
      // The context may be half set up, so 0 forces a full init on the next call.
      t.sealerId = 0;
      return Failf("crypto/aes: encryption failed");
    }
    t.sealerId = id_;
  }
  const uint64_t gen = forkGeneration.load(std::memory_order_relaxed);
  // A forked child inherits the parent's unread nonces. Using them in both processes would repeat
  // a nonce under the same key, which breaks GCM, so a changed generation forces a refill.
  if (t.next == ThreadSealState::Nonces || t.generation != gen) {
    if (RAND_bytes(t.nonces, sizeof t.nonces) != 1) {
      // Marks the block as spent, so that a partly filled one is not used.
      t.next = ThreadSealState::Nonces;
      return Failf("crypto/rand: cannot read random bytes");
    }
    t.next = 0;
    t.generation = gen;
  }
  const unsigned char* nonce = t.nonces + t.next * GcmNonceSize;
  // Advanced before encrypting, so a failed attempt still uses up its nonce.
  ++t.next;

  const size_t start = out.size(), size = start + GcmNonceSize + GcmTagSize + plaintext.size();
  bool sealed = false;
  // The size is ours, not the one passed in: g++ 12's library may pass the grown capacity instead.
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    auto* o = reinterpret_cast<unsigned char*>(buf + start);
    std::memcpy(o, nonce, GcmNonceSize);
    int len = 0;
    // Null cipher and key keep the loaded key schedule and change just the nonce.
    sealed = EVP_EncryptInit_ex(t.ctx, nullptr, nullptr, nullptr, nonce) == 1 &&
             EVP_EncryptUpdate(t.ctx, o + GcmNonceSize + GcmTagSize, &len, U(plaintext),
                               static_cast<int>(plaintext.size())) == 1 &&
             EVP_EncryptFinal_ex(t.ctx, o + GcmNonceSize + GcmTagSize + len, &len) == 1;
    // The tag read as a parameter: the control call would build the same request, only slower.
    OSSL_PARAM tag[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, o + GcmNonceSize, GcmTagSize),
                        OSSL_PARAM_construct_end()};
    sealed = sealed && EVP_CIPHER_CTX_get_params(t.ctx, tag) == 1;
    // Returning start cuts the string back to its old length, which drops partial output.
    return sealed ? size : start;
  });
  if (!sealed) {
    t.sealerId = 0;  // start from a clean context next time
    return Failf("crypto/aes: encryption failed");
  }
  return Ok();
}

}  // namespace utils::crypto
