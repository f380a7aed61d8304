/*
 * Makes a throwaway certificate authority with OpenSSL and signs server certificates with it,
 * passing results around as PEM files. The constructor builds a self-signed CA and writes its
 * certificate and key to disk; issuing reads both back, signs a fresh key's certificate and writes
 * that pair beside them. OpenSSL objects are held in owning pointers, and failed checks surface as
 * a std::runtime_error. The trust guard at the end swaps a global CA path for its own lifetime.
 */
#include "support/http/tls.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "variables/variables.h"

namespace testsupport {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key NewKey() {
  Key k(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Check(k != nullptr, "key generation");
  return k;
}

// The context ties both certificates to the extension text: "hash" is computed from the subject's
// public key, and "keyid:always" copies the issuer's key identifier. Set the public key before
// calling this.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, with -1 appending it at the end, so the extension made here still
  // has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Leaves the certificate without issuer, extensions or signature; the caller adds these, signing
// last because the signature covers the rest.
Cert NewCert(EVP_PKEY* key, const std::string& cn) {
  Cert c(X509_new(), &X509_free);
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits in 8 DER bytes; otherwise a leading zero byte would be
  // needed to keep it positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starting an hour in the past tolerates small clock differences; the end lies seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

// Writes the certificate if one is given, otherwise the key, unencrypted. The result is checked
// after fclose so that a throw doesn't leak the file.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open output file");
  bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "write PEM");
}

template <typename T, typename Free>
std::unique_ptr<T, Free> ReadPem(const std::string& path, T* (*reader)(FILE*, T**, pem_password_cb*, void*), Free free) {
  FILE* f = std::fopen(path.c_str(), "r");
  Check(f != nullptr, "open CA file");
  T* v = reader(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  Check(v != nullptr, "read CA file");
  return std::unique_ptr<T, Free>(v, free);
}

bool IsIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

TestCA& TestCA::Shared() {
  static TestCA ca;
  return ca;
}

TestCA::TestCA() {
  Key key = NewKey();
  Cert cert = NewCert(key.get(), "Loopback Test CA");
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  AddExt(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign CA");
  caFile_ = dir_.file("ca.pem");
  caKeyFile_ = dir_.file("ca.key");
  WritePem(caFile_, cert.get(), nullptr);
  WritePem(caKeyFile_, nullptr, key.get());
}

// Signing and numbering run under one mutex shared by all instances, so concurrent callers get
// distinct file names. An empty list gives the common name "server" and no alternative names.
CertFiles TestCA::Issue(const std::vector<std::string>& names) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  auto caCert = ReadPem<X509>(caFile_, &PEM_read_X509, &X509_free);
  auto caKey = ReadPem<EVP_PKEY>(caKeyFile_, &PEM_read_PrivateKey, &EVP_PKEY_free);
  Key key = NewKey();
  Cert cert = NewCert(key.get(), names.empty() ? "server" : names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(IsIP(n) ? "IP:" : "DNS:") + n;
  AddExt(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExt(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty()) AddExt(cert.get(), caCert.get(), NID_subject_alt_name, san);
  // Needs the subject key identifier that the constructor put on the CA; without it "keyid:always"
  // fails.
  AddExt(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "sign server certificate");
  int n = ++issued_;
  CertFiles files{dir_.file("server" + std::to_string(n) + ".pem"), dir_.file("server" + std::to_string(n) + ".key")};
  WritePem(files.certFile, cert.get(), nullptr);
  WritePem(files.keyFile, nullptr, key.get());
  return files;
}

const CertFiles& TestCA::Loopback() {
  // If issuing throws, the once flag stays unset and the next call tries again.
  std::call_once(loopbackOnce_, [this] { loopback_ = Issue({"127.0.0.1", "localhost"}); });
  return loopback_;
}

// The old path is saved before the global changes. Nested guards must end in reverse order, or a
// stale path is restored.
TrustTestCA::TrustTestCA() : previous_(variables::TestCAFile) { variables::TestCAFile = TestCA::Shared().caFile(); }
TrustTestCA::~TrustTestCA() { variables::TestCAFile = previous_; }

}  // namespace testsupport
