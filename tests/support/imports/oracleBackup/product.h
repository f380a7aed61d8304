#pragma once
// The provider's service APIs on one loopback HTTPS server (the importer reaches it through the endpoint
// variable): every request's signature is verified with the public half of the test key, and a request that
// does not verify gets 401 NotAuthenticated. Listings answer empty unless a test routes them.
//
//   testsupport::oci::Product p;                         // key keys/pkcs8.pem
//   p.Route(oci::Core, "/volumeBackups", oci::Array({R"({"id":"b1",...})"}));
//   p.Start();                                           // sets the endpoint variable until p goes away
//   auto settings = p.Settings();
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/http/product_server.h"

namespace testsupport::oci {

// Version paths of the services.
inline constexpr const char* Identity = "/20160918";
inline constexpr const char* Core = "/20160918";  // block storage
inline constexpr const char* Database = "/20160918";
inline constexpr const char* Recovery = "/20210216";
inline constexpr const char* Mysql = "/20190415";
inline constexpr const char* Psql = "/20220915";
inline constexpr const char* OpenSearch = "/20180828";

inline constexpr const char* Tenancy = "ocid1.tenancy.oc1..tenancy";
inline constexpr const char* User = "ocid1.user.oc1..user";
inline constexpr const char* Fingerprint = "20:3b:97:13:55:1c:5b:0d:d3:37:d8:50:4e:c5:3a:34";
inline constexpr const char* Passphrase = "test-passphrase";

std::string KeyFile(const std::string& name);  // tests/support/imports/oracleBackup/keys/<name>
std::string ReadKey(const std::string& name);

// A JSON array of the given items; an object {"items":[...]} when wrapped.
std::string Array(const std::vector<std::string>& items, bool wrapped = false);

// Why a request's signature does not hold with the private key privatePem (whose public half verifies), or none.
std::optional<std::string> CheckSignature(const RecordedRequest& r, const std::string& privatePem,
                                          const std::string& passphrase, const std::string& keyId);

class Product {
 public:
  explicit Product(std::string keyName = "pkcs8.pem", std::string passphrase = "");
  ~Product();
  Product(const Product&) = delete;
  Product& operator=(const Product&) = delete;

  ProductServer& server() { return server_; }
  void Start();
  std::string url() const { return server_.url(); }
  // The six connection settings for this stand-in's key.
  std::map<std::string, std::string> Settings() const;

  void Route(const std::string& version, const std::string& path, const std::string& body,
             const std::string& query = "", HeaderPairs headers = {});
  void Queue(const std::string& version, const std::string& path, Fixture f, const std::string& query = "");
  void Fail(const std::string& version, const std::string& path, int status, const std::string& code,
            const std::string& query = "");
  // Requests of one path (version included), in order.
  std::vector<RecordedRequest> Requests(const std::string& version, const std::string& path) const;
  std::vector<std::string> Rejected() const;  // signature failures seen

 private:
  ProductServer server_;
  std::string keyPem_, passphrase_;
  std::optional<std::string> savedEndpoint_;
  bool started_ = false;
  mutable std::mutex mu_;
  std::vector<std::string> rejected_;
};

}  // namespace testsupport::oci
