#pragma once
// Request signing with the connection's API key: signature version 1, RSA-SHA256 over "date (request-target)
// host", key id "tenancy/user/fingerprint". Keys are PEM (PKCS#1 or PKCS#8); an encrypted key is opened with the
// configured passphrase and never by asking anyone for one.
#include <memory>
#include <string>

#include "utils/error.h"

namespace oracleBackupV1::api {

class Signer {
 public:
  // Fails when the key cannot be read: not PEM, not RSA, encrypted without (or with a wrong) passphrase.
  static utils::Result<Signer> New(std::string keyId, const std::string& pem, const std::string& passphrase);

  // The signing string of a GET: method in lower case, target = path and query exactly as sent, host as sent.
  static std::string SigningString(const std::string& method, const std::string& target, const std::string& host,
                                   const std::string& date);
  // The Authorization header value for that request.
  utils::Result<std::string> Authorization(const std::string& method, const std::string& target,
                                           const std::string& host, const std::string& date) const;
  // Base64 RSA-SHA256 (PKCS#1 v1.5) signature of text.
  utils::Result<std::string> Sign(const std::string& text) const;
  const std::string& keyId() const { return keyId_; }

 private:
  struct Key;
  std::string keyId_;
  std::shared_ptr<Key> key_;
};

// "Thu, 05 Jan 2014 21:31:40 GMT"
std::string HttpDate(int64_t unixSeconds);

}  // namespace oracleBackupV1::api
