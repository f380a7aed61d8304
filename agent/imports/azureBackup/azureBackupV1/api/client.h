#pragma once
// The Azure link of one run: a client-credentials token from the identity platform, bearer GETs to Resource
// Manager through the REST call routine (Retry-After honoured a bounded number of times), every list followed
// through its "nextLink", and the walks over the subscription's resource groups and Recovery Services vaults.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/token.h"
#include "imports/azureBackup/azureBackupV1/api/endpoints/endpoints.h"
#include "utils/error.h"
#include "utils/json.h"

namespace azureBackupV1::api {

inline constexpr const char* PublicLoginURL = "https://login.microsoftonline.com";
inline constexpr const char* PublicManagementURL = "https://management.azure.com";

struct Endpoints {
  std::string Login = PublicLoginURL;
  std::string Management = PublicManagementURL;
};
// The addresses runs use: the public cloud's unless a test build replaced them.
Endpoints CurrentEndpoints();
// Test builds and tests only; the shipped agent never calls it. A non-empty text replaces that address (one
// trailing slash dropped); null or empty puts the public address back.
void SetEndpointsForTest(const char* login, const char* management);

struct Config {
  std::string SubscriptionId;  // "subscription_id"
  std::string DirectoryId;     // "directory_id"
  std::string ClientId;        // "client_id"
  std::string ClientSecret;    // "client_secret"
  Endpoints Addresses = CurrentEndpoints();
};

// Repeats of one call that a Retry-After header may ask for; the next one fails.
inline constexpr int MaxRetryAfterRepeats = 5;

using Query = std::map<std::string, std::vector<std::string>>;
// Takes the items of one page of a list, with the resource group and vault the list was asked of.
using PageReader =
    std::function<utils::Status(const std::vector<utils::json::Json>& items, const std::string& group,
                                const std::string& vault)>;

class AzureBackupClient {
 public:
  explicit AzureBackupClient(Config config);

  // A new token, whatever the client holds.
  utils::Status MakeRequestLogin();
  // One authorised GET of an absolute URL: the body of a 200 or 201 reply. Any other status is an error carrying
  // it, with the whole reply body in *failedBody.
  utils::Result<std::string> request(const std::string& url, const std::optional<Query>& query,
                                     std::string* failedBody = nullptr);
  // GETs a path below the subscription and every page after it, handing each to read.
  utils::Status list(const std::string& path, const std::optional<Query>& query, const std::string& group,
                     const std::string& vault, const PageReader& read);
  // list of a path below each vault of the tree.
  utils::Status walkVaults(const std::string& below, const std::optional<Query>& query, const PageReader& read);

  utils::Status getResourceGroups();
  utils::Status getVaults();
  utils::Result<std::vector<endpoints::policyItem>> GetPolicies();
  utils::Result<std::vector<endpoints::jobSessionItem>> GetJobSessions(const std::string& start,
                                                                       const std::string& end);
  utils::Result<std::vector<endpoints::restoreItem>> GetRestores(const std::string& start, const std::string& end);

  const endpoints::VaultTree& tree() const { return azurePath; }
  http::Token CurrentToken() const { return tokens.Current(); }

 private:
  utils::Result<http::Token> login();
  std::string subscriptionURL(const std::string& path) const;
  utils::Result<std::vector<endpoints::jobSessionDetailResponse>> fetchJobSessions(const std::string& start,
                                                                                   const std::string& end,
                                                                                   const std::string& operation);

  Config config;
  http::TokenCache tokens;
  endpoints::VaultTree azurePath;  // this run's tree; a client lives for one run
};

// "/resourceGroups/<group>/providers/Microsoft.RecoveryServices/vaults/<vault>", both names escaped.
std::string VaultPath(const std::string& group, const std::string& vault);
// The job list's filter for a window (texts of convertDateToApiFormat) and an operation ("Backup", "Restore").
std::string JobFilter(const std::string& start, const std::string& end, const std::string& operation);

}  // namespace azureBackupV1::api
