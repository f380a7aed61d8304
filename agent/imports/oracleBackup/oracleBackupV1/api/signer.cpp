/*
 * Turns an RSA private key in PEM text into Authorization header values for HTTP requests. New
 * parses the key once and stores it with the key id; Authorization then builds the text to sign
 * with SigningString, has Sign produce a Base64 signature of it, and sets that into the header
 * next to the key id. The date is passed in as text, and HttpDate makes such text from Unix
 * seconds. Copies of a Signer share one key.
 */
#include "imports/oracleBackup/oracleBackupV1/api/signer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

#include <fmt/format.h>

#include "utils/crypto.h"
#include "utils/times.h"

namespace oracleBackupV1::api {

struct Signer::Key {
  EVP_PKEY* pkey = nullptr;
  // Keep Key behind the shared_ptr: copying the struct itself would free pkey twice.
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Empties this thread's OpenSSL error queue, so a second call in a row gives "unknown reason".
// Callers clear the queue before they start, which keeps leftovers of earlier calls out of the
// text.
std::string OpenSSLReason() {
  unsigned long e = ERR_get_error();
  std::string out;
  while (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out = buf;  // the last one names the deepest cause
    e = ERR_get_error();
  }
  return out.empty() ? "unknown reason" : out;
}

// Hands OpenSSL the configured passphrase; with none configured it refuses, so nothing ever prompts.
int PassphraseCallback(char* buf, int size, int, void* userdata) {
  const auto* pass = static_cast<const std::string*>(userdata);
  if (!pass || pass->empty() || size <= 0) return -1;
  if (pass->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, pass->data(), pass->size());
  return static_cast<int>(pass->size());
}

}  // namespace

utils::Result<Signer> Signer::New(std::string keyId, const std::string& pem, const std::string& passphrase) {
  if (pem.find("-----BEGIN") == std::string::npos) return utils::Failf("private key is not in PEM form");
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return utils::Failf("reading private key: out of memory");
  std::string pass = passphrase;
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, PassphraseCallback, &pass);
  BIO_free(bio);
  if (!pkey) {
    std::string why = OpenSSLReason();
    // The marker stands in both encrypted forms: the PKCS#8 "ENCRYPTED PRIVATE KEY" header and the
    // PKCS#1 "Proc-Type: 4,ENCRYPTED" line.
    if (passphrase.empty() && pem.find("ENCRYPTED") != std::string::npos)
      return utils::Failf("private key is encrypted and no passphrase is set");
    return utils::Failf("reading private key: {}", why);
  }
  // Key takes ownership before the type check, so the non-RSA return frees pkey too.
  auto key = std::make_shared<Key>();
  key->pkey = pkey;
  if (EVP_PKEY_base_id(pkey) != EVP_PKEY_RSA) return utils::Failf("private key is not an RSA key");
  Signer s;
  s.keyId_ = std::move(keyId);
  s.key_ = std::move(key);
  return s;
}

std::string Signer::SigningString(const std::string& method, const std::string& target, const std::string& host,
                                  const std::string& date) {
  std::string m;
  for (char c : method) m += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The order of these lines must match the headers list in Authorization, and no newline ends the
  // text.
  return fmt::format("date: {}\n(request-target): {} {}\nhost: {}", date, m, target, host);
}

utils::Result<std::string> Signer::Sign(const std::string& text) const {
  if (!key_) return utils::Failf("signing request: no key");
  ERR_clear_error();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return utils::Failf("signing request: out of memory");
  size_t len = 0;
  std::string sig;
  // Called without a buffer, EVP_DigestSign just reports the size needed, such as 256 bytes for a
  // 2048-bit key.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  if (ok) {
    sig.resize(len);
    // len goes in as the capacity and comes out as the bytes written, hence the second resize.
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return utils::Failf("signing request: {}", OpenSSLReason());
  return utils::crypto::Base64Encode(sig);
}

utils::Result<std::string> Signer::Authorization(const std::string& method, const std::string& target,
                                                 const std::string& host, const std::string& date) const {
  auto sig = Sign(SigningString(method, target, host, date));
  if (!sig) return utils::Fail(sig.error());
  return fmt::format(R"(Signature version="1",headers="date (request-target) host",keyId="{}",algorithm="rsa-sha256",signature="{}")",
                     keyId_, *sig);
}

std::string HttpDate(int64_t unixSeconds) {
  static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto c = utils::ToCivil(unixSeconds);
  // Rounds down before 1970 too: -1 gives day -1, index 6, "Wed"; 1388957500 gives day 16075,
  // index 3, "Sun".
  int64_t d = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[((d % 7) + 7) % 7], c.day, months[c.month - 1],
                     c.year, c.hour, c.minute, c.second);
}

}  // namespace oracleBackupV1::api
