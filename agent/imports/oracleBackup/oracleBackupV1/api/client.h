#pragma once
// The service clients of one run: every call is a signed GET to the service's regional host, retried by the
// importer's retry rule; a refusal comes back as an error holding the service's HTTP status and error code.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imports/oracleBackup/http/retry.h"
#include "imports/oracleBackup/oracleBackupV1/api/signer.h"
#include "utils/error.h"

namespace oracleBackupV1::api {

// The connection's credentials, one field per setting.
struct Config {
  std::string TenancyOCID;         // "tenancy_ocid"
  std::string UserOCID;            // "user_ocid"
  std::string Fingerprint;         // "fingerprint"
  std::string PrivateKey;          // "private_key": PEM
  std::string PrivateKeyPassword;  // "private_key_passphrase": "" for a key without one
  std::string Region;              // "region"
};

// The credential source every service client of a run is made from.
struct ConfigurationProvider {
  Config config;
  std::optional<std::string> passphrase;  // absent when the setting is empty
};
ConfigurationProvider NewConfigurationProvider(const Config& c);

enum class Service { Identity, BlockStorage, Database, Recovery, Mysql, Psql, OpenSearch };

// Replaces the scheme and host (and port) of every service when set; each service keeps its version path.
inline constexpr const char* EndpointVariable = "QUENMAR_OCI_ENDPOINT";

// "https://iaas.eu-frankfurt-1.oraclecloud.com/20160918": the service's regional host and version path.
std::string Endpoint(Service s, const std::string& region);
const char* ServiceName(Service s);

using Query = std::map<std::string, std::vector<std::string>>;

struct Reply {
  std::string body;
  std::string nextPage;  // opc-next-page, "" when absent
};

class ServiceClient {
 public:
  // Fails when the configuration is incomplete or the key cannot be read.
  static utils::Result<ServiceClient> New(const ConfigurationProvider& oc, Service service);
  void SetRetryPolicy(oracleBackup::http::RetryRule rule) { retry_ = rule; }

  // GET base + path with query (keys sorted). Any status but 2xx is an error with the service's status and code.
  utils::Result<Reply> Get(const std::string& path, const Query& query = {}) const;
  const std::string& base() const { return base_; }

 private:
  Service service_ = Service::Identity;
  std::string base_;
  Signer signer_;
  oracleBackup::http::RetryRule retry_;
};

}  // namespace oracleBackupV1::api
