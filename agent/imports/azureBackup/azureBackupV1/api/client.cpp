/*
 * Logs in to Azure and reads Resource Manager for one import run, turning replies into policies,
 * job sessions and restores. A read goes through request, which takes its bearer token from the
 * cache; list follows the pages, and walkVaults repeats a list for each vault in azurePath. That
 * tree is the shared state: getResourceGroups adds groups, getVaults their vaults, GetPolicies the
 * protected items, and the job calls consult it. They belong in that order, because walks over an
 * empty tree succeed and return nothing.
 */
#include "imports/azureBackup/azureBackupV1/api/client.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "http/client.h"
#include "http/paging.h"
#include "http/rest.h"
#include "http/status.h"
#include "utils/checked.h"
#include "utils/times.h"

namespace azureBackupV1::api {

namespace {

// Guards endpointsInUse. Readers get a copy, so no reference to it outlives the lock.
std::mutex endpointsMu;
Endpoints endpointsInUse;

std::string withoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// ExpiresIn is a lifetime in seconds, which login turns into a point in time.
struct TokenReply {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
};
utils::Status FromJson(const utils::json::Node& j, TokenReply& r) {
  using utils::json::Read;
  return utils::json::All({Read(j, "access_token", r.AccessToken), Read(j, "expires_in", r.ExpiresIn)});
}

// The refusal reply of the token endpoint; login puts both texts into its error.
struct TokenErrorReply {
  std::string Error;
  std::string Description;
};
utils::Status FromJson(const utils::json::Node& j, TokenErrorReply& r) {
  using utils::json::Read;
  return utils::json::All({Read(j, "error", r.Error), Read(j, "error_description", r.Description)});
}

// Decodes the items of one page in order. A JSON null becomes a default-constructed T rather than
// an error, so positions are kept; the first item that cannot be read fails the whole page.
template <typename T>
utils::Result<std::vector<T>> decodeItems(const std::vector<utils::json::Json>& items) {
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    T t{};
    if (!item.is_null())
      if (auto st = utils::json::ReadValue(item, t, "value"); !st) return utils::Fail(st.error());
    out.push_back(std::move(t));
  }
  return out;
}

// Seconds to wait for a Retry-After value: n + 10, none when that is not positive.
utils::Result<std::chrono::milliseconds> retryAfterWait(const std::string& value) {
  int64_t n = 0;
  // from_chars takes a minus sign but no leading blank or plus, and text left over after the
  // digits is refused as well. A date in the header therefore fails instead of being read as a
  // number.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size())
    return utils::Failf("invalid Retry-After header: \"{}\" is not a whole number of seconds", value);
  // "0" gives 10 s, "5" gives 15 s and "-10" gives no wait. The sum is checked because the header
  // may hold a number near the int64 limit, where adding 10 overflows.
  auto seconds = utils::CheckedAdd(n, 10, "Retry-After");
  if (!seconds) return utils::Failf("invalid Retry-After header: {}", seconds.error().text());
  if (*seconds <= 0) return std::chrono::milliseconds(0);
  // A number that survives the addition can still be too large in milliseconds: 9223372036854775 +
  // 10, times 1000, no longer fits in int64.
  auto ms = utils::CheckedMul(*seconds, 1000, "Retry-After");
  if (!ms) return utils::Failf("invalid Retry-After header: {}", ms.error().text());
  return std::chrono::milliseconds(*ms);
}

// Used for the vault, item, policy and job calls; the resource group list names a version of its
// own.
constexpr const char* kApiVersion = "2024-10-01";

}  // namespace

// Config takes this copy as its default, so a client keeps the addresses it was built with even
// when they are replaced later.
Endpoints CurrentEndpoints() {
  std::lock_guard lk(endpointsMu);
  return endpointsInUse;
}

// Both addresses are set on each call, so null for one of them resets it instead of leaving it as
// it was.
void SetEndpointsForTest(const char* login, const char* management) {
  std::lock_guard lk(endpointsMu);
  endpointsInUse.Login = login && *login ? withoutTrailingSlash(login) : PublicLoginURL;
  endpointsInUse.Management = management && *management ? withoutTrailingSlash(management) : PublicManagementURL;
}

// Escaping keeps a name inside its own path segment: a vault called "v?1#" becomes v%3F1%23 and
// cannot start a query or fragment.
std::string VaultPath(const std::string& group, const std::string& vault) {
  return "/resourceGroups/" + http::PathSegmentEscape(group) + "/providers/Microsoft.RecoveryServices/vaults/" +
         http::PathSegmentEscape(vault);
}

// The texts go between single quotes as they stand, so they must not contain one. Jobs still in
// progress are left out, so a run reports finished ones.
std::string JobFilter(const std::string& start, const std::string& end, const std::string& operation) {
  return fmt::format("startTime eq '{}' and endTime eq '{}' and operation eq '{}' and status ne 'InProgress'", start,
                     end, operation);
}

// The cache's callback captures this, so the client has to stay where it was built; a copied or
// moved one would log in through the old object. AtOrBefore makes a token due at the very second
// of its renewal time, which matters for a lifetime of exactly 60 s.
AzureBackupClient::AzureBackupClient(Config c)
    : config(std::move(c)), tokens([this] { return login(); }, http::Expiry::AtOrBefore) {}

// Runs as the cache's callback, so a token obtained here serves later requests until its renewal
// time.
utils::Result<http::Token> AzureBackupClient::login() {
  http::RequestConfig cfg;
  cfg.Method = "POST";
  cfg.URL = config.Addresses.Login + "/" + http::PathSegmentEscape(config.DirectoryId) + "/oauth2/v2.0/token";
  // Sent as a form because of the content type below, in the map's key order. The scope is built
  // from the management address, so replacing that address changes the scope too.
  cfg.Body = std::map<std::string, utils::json::Json>{
      {"grant_type", "client_credentials"},
      {"client_id", config.ClientId},
      {"client_secret", config.ClientSecret},
      {"scope", config.Addresses.Management + "/.default"},
  };
  cfg.Headers = std::map<std::string, std::string>{{"Content-Type", "application/x-www-form-urlencoded"}};
  cfg.UseSSL = true;
  cfg.Retries = 0;
  // Credentials go out once: a lost token request is reported, never quietly re-sent by the transport.
  cfg.ReuseConnection = false;

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));
  // Taken after the reply arrived, so the computed expiry lies slightly later than the real one;
  // the 60 s margin below absorbs the difference.
  const int64_t readAt = utils::Now();
  if (res->status == 200) {
    auto reply = utils::json::Decode<TokenReply>(res->body);
    // The body holds the token: name the reply by status and size only.
    if (!reply) return utils::Fail(utils::WrapErr(http::TokenReplyError(reply.error(), res->status, res->body.size())));
    // Renewed a minute before it runs out; a lifetime of a minute or less renews before every call.
    auto renewAt = utils::CheckedAdd(readAt, reply->ExpiresIn, "token lifetime");
    // Read at 1000 with a lifetime of 3600, the token is due at 4600 - 60 = 4540. Both sums are
    // checked because the lifetime comes from the reply.
    if (renewAt) renewAt = utils::CheckedAdd(*renewAt, -60, "token lifetime");
    if (!renewAt) return utils::Fail(utils::WrapErr(renewAt.error()));
    return http::Token{std::move(reply->AccessToken), *renewAt};
  }
  auto refusal = utils::json::Decode<TokenErrorReply>(res->body);
  // A refusal in another shape, such as an HTML page, is reported with its body as debug data. On
  // the 200 path the body is withheld because it may hold the token.
  if (!refusal) return utils::Fail(utils::WrapErrWithDebug(refusal.error(), res->body));
  return utils::Fail(utils::Error::WithStatus(
      fmt::format("error message: {} and error: {}", refusal->Description, refusal->Error),
      static_cast<int>(res->status)));
}

// Without Invalidate, Get could hand back the cached token and no login would take place.
utils::Status AzureBackupClient::MakeRequestLogin() {
  tokens.Invalidate();
  auto t = tokens.Get();
  if (!t) return utils::Fail(t.error());
  return utils::Ok();
}

utils::Result<std::string> AzureBackupClient::request(const std::string& url, const std::optional<Query>& query,
                                                     std::string* failedBody) {
  // Counts the replies already turned down because of Retry-After. With a limit of 5, the sixth
  // such reply fails without another sleep. cfg.Retries is a separate count, left to the
  // transport.
  for (int repeats = 0;; ++repeats) {
    // Asked for on each turn, since the waits below can outlast a token and the cache renews it
    // when due.
    auto token = tokens.Get();
    if (!token) return utils::Fail(token.error());
    http::RequestConfig cfg;
    cfg.Method = "GET";
    cfg.URL = url;
    cfg.QueryParams = query;
    cfg.Headers = std::map<std::string, std::string>{{"Authorization", "Bearer " + *token}};
    cfg.UseSSL = true;
    cfg.Retries = 5;
    cfg.RetryWaitMin = std::chrono::nanoseconds(0);
    cfg.RetryWaitMax = std::chrono::seconds(60);
    auto res = http::GetHttpClient(cfg)->Do();
    if (!res) return utils::Fail(res.error());

    // Looked at before the status, so even a 200 reply that carries the header is dropped and
    // asked for again.
    if (std::string after = res->Header("Retry-After"); !after.empty()) {
      auto wait = retryAfterWait(after);
      if (!wait) return utils::Fail(wait.error());
      // A server that keeps asking must not hold the pass for ever.
      if (repeats == MaxRetryAfterRepeats)
        return utils::Fail(utils::Error::WithStatus(
            fmt::format("request error: still asked to retry after {} repeats\n Status: {}\n Retry-After: {}\n URL: {}",
                        MaxRetryAfterRepeats, http::StatusText(res->status), after, url),
            static_cast<int>(res->status)));
      // A wait of zero repeats at once but still counts towards the limit.
      if (wait->count() > 0) utils::Sleep(*wait);
      continue;
    }
    if (res->status == 200 || res->status == 201) return std::move(res->body);
    // The URL is quoted without the separate query parameters, and CutBody keeps a long reply from
    // flooding the error text.
    auto failed = utils::Error::WithStatus(fmt::format("request error: {}\n Status: {}\n URL: {}",
                                                       utils::CutBody(res->body), http::StatusText(res->status), url),
                                           static_cast<int>(res->status));
    // Moved out after the text above was built from it. The caller gets the whole body because an
    // error code it searches for could be lost in the shortened one.
    if (failedBody) *failedBody = std::move(res->body);
    return utils::Fail(std::move(failed));
  }
}

// The path must start with a slash and be escaped already; just the subscription id is escaped
// here.
std::string AzureBackupClient::subscriptionURL(const std::string& path) const {
  return config.Addresses.Management + "/subscriptions/" + http::PathSegmentEscape(config.SubscriptionId) + path;
}

utils::Status AzureBackupClient::list(const std::string& path, const std::optional<Query>& query,
                                      const std::string& group, const std::string& vault, const PageReader& read) {
  const std::string first = subscriptionURL(path);
  // A page without items may still have a next link, so an empty page does not end the walk. The
  // base lets the walk refuse a link that leaves Resource Manager, which matters because request
  // adds the bearer token to whatever address it is given.
  http::paging::Options o{.style = http::paging::Style::NextLink,
                          .stopOnEmpty = false,
                          .base = config.Addresses.Management,
                          .what = path.substr(0, path.find('?'))};
  return http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    // Pauses before the second and later pages; a list of one page does not wait.
    if (at.index > 0) utils::Sleep(std::chrono::milliseconds(200));
    // A next link is the whole address, its query included.
    auto body = at.token.empty() ? request(first, query) : request(at.token, std::nullopt);
    if (!body) return utils::Fail(body.error());
    auto page = utils::json::Decode<endpoints::ListReply>(*body);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), *body));
    // Pages are handed over as they come, so after an error on a later page the effects of the
    // earlier ones remain.
    if (auto st = read(page->Value, group, vault); !st) return utils::Fail(st.error());
    // A missing nextLink becomes the empty text, which ends the walk.
    return http::paging::Page{.count = page->Value.size(), .next = page->NextLink.value_or("")};
  });
}

utils::Status AzureBackupClient::walkVaults(const std::string& below, const std::optional<Query>& query,
                                            const PageReader& read) {
  // The names are copied first because read may change azurePath during the walk, as the first
  // pass of GetPolicies does.
  std::vector<std::pair<std::string, std::string>> vaults;
  for (const auto& [group, vs] : azurePath)
    for (const auto& [vault, assets] : vs) vaults.emplace_back(group, vault);
  for (const auto& [group, vault] : vaults)
    if (auto st = list(VaultPath(group, vault) + below, query, group, vault, read); !st) return st;
  return utils::Ok();
}

utils::Status AzureBackupClient::getResourceGroups() {
  return list("/resourceGroups?api-version=2024-08-01", std::nullopt, "", "",
              [&](const std::vector<utils::json::Json>& items, const std::string&, const std::string&) -> utils::Status {
                auto groups = decodeItems<endpoints::NamedResponse>(items);
                if (!groups) return utils::Fail(groups.error());
                // The bare index adds the group with no vaults and leaves an existing entry as it
                // is, so a repeated name loses nothing.
                for (const auto& g : *groups) azurePath[g.Name];
                return utils::Ok();
              });
}

utils::Status AzureBackupClient::getVaults() {
  // Copied because the reader below writes to azurePath while the loop runs.
  std::vector<std::string> groups;
  for (const auto& [group, vaults] : azurePath) groups.push_back(group);
  for (const auto& group : groups) {
    auto st = list("/resourceGroups/" + http::PathSegmentEscape(group) +
                       "/providers/Microsoft.RecoveryServices/vaults?api-version=" + kApiVersion,
                   std::nullopt, group, "",
                   [&](const std::vector<utils::json::Json>& items, const std::string& g,
                       const std::string&) -> utils::Status {
                     auto vaults = decodeItems<endpoints::NamedResponse>(items);
                     if (!vaults) return utils::Fail(vaults.error());
                     for (const auto& v : *vaults) azurePath[g][v.Name];
                     return utils::Ok();
                   });
    if (!st) return st;
  }
  return utils::Ok();
}

// Makes two passes over the vaults: protected items go into the tree first, then policies are
// processed with that tree at hand. Swapping the passes would leave the policies without their
// assets.
utils::Result<std::vector<endpoints::policyItem>> AzureBackupClient::GetPolicies() {
  auto assets = walkVaults(std::string("/backupProtectedItems?api-version=") + kApiVersion, std::nullopt,
                           [&](const std::vector<utils::json::Json>& items, const std::string& group,
                               const std::string& vault) -> utils::Status {
                             auto decoded = decodeItems<endpoints::assetResponse>(items);
                             if (!decoded) return utils::Fail(utils::WrapErr(decoded.error()));
                             for (const auto& a : *decoded) endpoints::processAsset(azurePath, a, group, vault);
                             return utils::Ok();
                           });
  if (!assets) return utils::Fail(assets.error());

  // Gathers over all vaults and is converted at the end, so a failure part way returns no policies
  // at all.
  endpoints::PolicyAssets policies;
  auto st = walkVaults(std::string("/backupPolicies?api-version=") + kApiVersion, std::nullopt,
                       [&](const std::vector<utils::json::Json>& items, const std::string& group,
                           const std::string& vault) -> utils::Status {
                         auto decoded = decodeItems<endpoints::policyResponse>(items);
                         if (!decoded) return utils::Fail(utils::WrapErr(decoded.error()));
                         for (const auto& p : *decoded)
                           endpoints::updatePolicyAssets(azurePath, policies, p, group, vault);
                         return utils::Ok();
                       });
  if (!st) return utils::Fail(utils::WrapErr(st.error()));
  return endpoints::convertToPolicyItems(policies);
}

// Lists the jobs of one operation in the window, then sends one detail request per job. The result
// keeps the order of the list, minus the jobs skipped below.
utils::Result<std::vector<endpoints::jobSessionDetailResponse>> AzureBackupClient::fetchJobSessions(
    const std::string& start, const std::string& end, const std::string& operation) {
  std::vector<endpoints::jobSessionResponse> jobs;
  // The filter holds blanks and quotes, so it travels as a parameter instead of being written into
  // the path. It also stays out of the URL quoted in errors.
  auto listed = walkVaults("/backupJobs", Query{{"api-version", {kApiVersion}}, {"$filter", {JobFilter(start, end, operation)}}},
                           [&](const std::vector<utils::json::Json>& items, const std::string& group,
                               const std::string& vault) -> utils::Status {
                             auto decoded = decodeItems<endpoints::jobSessionResponse>(items);
                             if (!decoded) return utils::Fail(utils::WrapErr(decoded.error()));
                             for (auto& j : *decoded) {
                               // Remembered from the walk, because the detail request needs both
                               // names to build its path.
                               j.ResourceGroup = group;
                               j.Vault = vault;
                               jobs.push_back(std::move(j));
                             }
                             return utils::Ok();
                           });
  if (!listed) return utils::Fail(utils::WrapErr(listed.error()));

  std::vector<endpoints::jobSessionDetailResponse> details;
  for (const auto& job : jobs) {
    // Fresh for each job, so the body of an earlier failure cannot be taken for this one's.
    std::string failedBody;
    auto body = request(subscriptionURL(VaultPath(job.ResourceGroup, job.Vault) + "/backupJobs/" +
                                        http::PathSegmentEscape(job.SessionId) + "?api-version=" + kApiVersion),
                        std::nullopt, &failedBody);
    if (!body) {
      // Azure forgets the details of jobs of deleted machines: report those of machines still protected.
      if (body.error().status() && failedBody.find("ResourceNotFound") != std::string::npos) {
        // The tree knows machines once GetPolicies has run; before that, such jobs would be
        // dropped without an error. The record is built from the list item, as there are no
        // details to use.
        if (endpoints::assetKnownAnywhere(azurePath, job.EntityFriendlyName))
          details.push_back(endpoints::createFailedJobSession(job));
        continue;
      }
      // Other failures end the whole fetch, and the details gathered so far are discarded.
      return utils::Fail(utils::WrapErr(body.error()));
    }
    auto detail = utils::json::Decode<endpoints::jobSessionDetailResponse>(*body);
    if (!detail) return utils::Fail(utils::WrapErr(utils::WrapErr(detail.error())));
    // Completes the detail from the tree before it is stored, using the group and vault remembered
    // from the list.
    endpoints::enrichJobDetailWithPolicy(azurePath, job.ResourceGroup, job.Vault, *detail);
    details.push_back(std::move(*detail));
  }
  return details;
}

utils::Result<std::vector<endpoints::jobSessionItem>> AzureBackupClient::GetJobSessions(const std::string& start,
                                                                                        const std::string& end) {
  auto details = fetchJobSessions(start, end, "Backup");
  if (!details) return utils::Fail(details.error());
  std::vector<endpoints::jobSessionItem> out;
  for (const auto& d : *details) {
    auto item = endpoints::processJobSession(d);
    if (!item) return utils::Fail(item.error());
    // The result has two layers: an error ended the call above, an empty optional leaves the job
    // out, and a value is kept.
    if (*item) out.push_back(std::move(**item));
  }
  return out;
}

// Takes the same path as GetJobSessions with its own list and detail requests, since the filter
// names one operation.
utils::Result<std::vector<endpoints::restoreItem>> AzureBackupClient::GetRestores(const std::string& start,
                                                                                  const std::string& end) {
  auto details = fetchJobSessions(start, end, "Restore");
  if (!details) return utils::Fail(details.error());
  std::vector<endpoints::restoreItem> out;
  for (const auto& d : *details) {
    auto item = endpoints::processRestore(d);
    if (!item) return utils::Fail(item.error());
    if (*item) out.push_back(std::move(**item));
  }
  return out;
}

}  // namespace azureBackupV1::api
