#include "support/imports/oracleBackup/product.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "utils/crypto.h"

namespace testsupport::oci {

namespace {

// OpenSSL calls this only for an encrypted key. It returns the passphrase length, as the buffer is
// not null-terminated, or -1 when the passphrase is empty or too long, which makes the load fail
// instead of prompting on the terminal.
int Pass(char* buf, int size, int, void* u) {
  const auto* p = static_cast<const std::string*>(u);
  if (!p || p->empty() || static_cast<int>(p->size()) > size) return -1;
  std::memcpy(buf, p->data(), p->size());
  return static_cast<int>(p->size());
}

// Returns an empty map when the scheme is not Signature. Signature version="1",keyId="a" gives
// version → 1 and keyId → a; if a name occurs twice, the last value wins.
std::map<std::string, std::string> AuthFields(const std::string& header) {
  std::map<std::string, std::string> out;
  const std::string prefix = "Signature ";
  if (header.rfind(prefix, 0) != 0) return out;
  static const std::regex field(R"re(([A-Za-z]+)="([^"]*)")re");
  // The regex iterators point into this string, so it has to be a named variable that outlives the
  // loop.
  std::string rest = header.substr(prefix.size());
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), field); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

}  // namespace

// Built from the source directory fixed at compile time, so the tests find the keys from any
// working directory.
std::string KeyFile(const std::string& name) {
  return std::string(QUENMAR_SOURCE_DIR) + "/tests/support/imports/oracleBackup/keys/" + name;
}

// A file that cannot be opened gives an empty string and no error here; it shows up later as "test
// key does not load".
std::string ReadKey(const std::string& name) {
  std::ifstream in(KeyFile(name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Array(const std::vector<std::string>& items, bool wrapped) {
  std::string out = "[";
  // Items are joined as they are, without escaping, so each must already be valid JSON.
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]";
  return wrapped ? R"({"items":)" + out + "}" : out;
}

std::optional<std::string> CheckSignature(const RecordedRequest& r, const std::string& privatePem,
                                          const std::string& passphrase, const std::string& keyId) {
  // Looking up a missing field in this map yields an empty string, so an absent field fails the
  // comparisons below like a wrong one.
  auto f = AuthFields(r.Header("Authorization"));
  if (f.empty()) return "no Signature authorization";
  if (f["version"] != "1") return "version is not 1";
  if (f["algorithm"] != "rsa-sha256") return "algorithm is not rsa-sha256";
  // Order matters as well as content, because the signing string below is put together in exactly
  // this order.
  if (f["headers"] != "date (request-target) host") return "signed headers: " + f["headers"];
  if (f["keyId"] != keyId) return "keyId: " + f["keyId"];
  if (r.Header("Date").empty()) return "no date header";
  std::string method;
  // The request target is signed with a lower-case method, so GET becomes "get" before the path.
  for (char c : r.method) method += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string signing = "date: " + r.Header("Date") + "\n(request-target): " + method + " " + r.target +
                        "\nhost: " + r.Header("Host");
  auto sig = utils::crypto::Base64Decode(f["signature"]);
  if (!sig) return "signature is not base64";

  // The BIO reads privatePem in place without copying it, so the string must stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size()));
  std::string pass = passphrase;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, Pass, &pass);
  BIO_free(bio);
  if (!key) return "test key does not load";
  // Verify with the public half only.
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, which must be released with OPENSSL_free.
  // d2i_PUBKEY advances the pointer it is given, hence the separate p that leaves der at the
  // start.
  int len = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  const unsigned char* p = der;
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only a return of 1 means success; 0 and negative values are failures. A null pub
  // short-circuits before it is used.
  bool ok = pub && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(signing.data()), signing.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pub);
  // The expected signing string goes into the reason so that a mismatch can be compared with what
  // the client signed.
  if (!ok) return "signature does not verify over: " + signing;
  return std::nullopt;
}

Product::Product(std::string keyName, std::string passphrase)
    : keyPem_(ReadKey(keyName)), passphrase_(std::move(passphrase)) {
  const std::string keyId = std::string(Tenancy) + "/" + User + "/" + Fingerprint;
  // The guard captures this, which is why a Product cannot be copied and why the destructor stops
  // the server first. Returning nullopt lets the request through to the routes.
  server_.Guard([this, keyId](const RecordedRequest& r) -> std::optional<Fixture> {
    auto why = CheckSignature(r, keyPem_, passphrase_, keyId);
    if (!why) return std::nullopt;
    {
      std::lock_guard lk(mu_);
      rejected_.push_back(*why);
    }
    return Fixture{.status = 401, .body = R"({"code":"NotAuthenticated","message":"The required information to complete authentication was not provided or was incorrect."})"};
  });
  server_.Route("GET", std::string(Identity) + "/compartments/" + Tenancy,
                {.body = std::string(R"({"id":")") + Tenancy + R"(","name":"root","lifecycleState":"ACTIVE"})"});
  // These services list as bare arrays and the next group as an items object; a new default must
  // go in the group with the right shape. Database, MySQL and PostgreSQL all use /backups and are
  // told apart by the version path alone.
  for (const auto& [v, path] : std::vector<std::pair<std::string, std::string>>{
           {Identity, "/compartments"},
           {Core, "/volumeBackupPolicies"},
           {Core, "/volumes"},
           {Core, "/bootVolumes"},
           {Core, "/volumeGroups"},
           {Core, "/volumeBackupPolicyAssignments"},
           {Core, "/volumeBackups"},
           {Core, "/bootVolumeBackups"},
           {Core, "/volumeGroupBackups"},
           {Database, "/backups"},
           {Mysql, "/backups"}})
    server_.Route("GET", v + path, {.body = "[]"});
  for (const auto& [v, path] : std::vector<std::pair<std::string, std::string>>{
           {Recovery, "/protectionPolicies"}, {Recovery, "/protectedDatabases"}, {Psql, "/backups"},
           {OpenSearch, "/opensearchClusterBackups"}})
    server_.Route("GET", v + path, {.body = R"({"items":[]})"});
}

Product::~Product() {
  // mu_ and rejected_ are declared after server_ and so are destroyed before it; the guard uses
  // both, so the server has to stop while they still exist.
  server_.Stop();
  // Without Start the variable was never touched, so there is nothing to restore.
  if (!started_) return;
  if (savedEndpoint_) ::setenv("QUENMAR_OCI_ENDPOINT", savedEndpoint_->c_str(), 1);
  else ::unsetenv("QUENMAR_OCI_ENDPOINT");
}

void Product::Start() {
  server_.Start();
  // The value is copied because the setenv that follows may invalidate the pointer from getenv. If
  // the variable was unset, savedEndpoint_ stays empty and the destructor unsets it again.
  if (const char* old = std::getenv("QUENMAR_OCI_ENDPOINT")) savedEndpoint_ = old;
  ::setenv("QUENMAR_OCI_ENDPOINT", server_.url().c_str(), 1);
  started_ = true;
}

std::map<std::string, std::string> Product::Settings() const {
  // private_key holds the PEM text itself, not a file path.
  return {{"tenancy_ocid", Tenancy},  {"user_ocid", User},
          {"fingerprint", Fingerprint}, {"private_key", keyPem_},
          {"private_key_passphrase", passphrase_}, {"region", "eu-frankfurt-1"}};
}

void Product::Route(const std::string& version, const std::string& path, const std::string& body,
                    const std::string& query, HeaderPairs headers) {
  server_.Route("GET", version + path, {.body = body, .headers = std::move(headers)}, query);
}

void Product::Queue(const std::string& version, const std::string& path, Fixture f, const std::string& query) {
  server_.Queue("GET", version + path, std::move(f), query);
}

void Product::Fail(const std::string& version, const std::string& path, int status, const std::string& code,
                   const std::string& query) {
  server_.Route("GET", version + path,
                {.status = status, .body = R"({"code":")" + code + R"(","message":"refused by the stand-in"})"}, query);
}

std::vector<RecordedRequest> Product::Requests(const std::string& version, const std::string& path) const {
  std::vector<RecordedRequest> out;
  // The match is exact: asking for /volumes does not return requests for /volumes/<id>.
  for (const auto& r : const_cast<ProductServer&>(server_).Requests())
    if (r.path == version + path) out.push_back(r);
  return out;
}

std::vector<std::string> Product::Rejected() const {
  // Returns a copy taken under the lock, so the caller can read it while the guard goes on
  // appending.
  std::lock_guard lk(mu_);
  return rejected_;
}

}  // namespace testsupport::oci
