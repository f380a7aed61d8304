/*
 * Sends signed GET requests to the regional hosts of Oracle Cloud services and retries those that
 * fail. ServiceClient::New checks the settings, then builds the signer and the base address
 * through Endpoint. Get appends path and query to that base, signs every attempt afresh, and
 * either returns the reply or lets retry_ decide between another attempt and an error. SplitOrigin
 * serves both sides: it reduces an override address to its origin and gives Get the host to sign.
 */
#include "imports/oracleBackup/oracleBackupV1/api/client.h"

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "http/client.h"
#include "http/status.h"
#include "utils/json.h"
#include "utils/logcut.h"
#include "utils/times.h"

namespace oracleBackupV1::api {

namespace {

struct ServiceInfo {
  const char* name;
  const char* host;  // "{}" is the region
  // Starts with a slash and ends without one, so it fits straight after a host and before a path
  // that begins with a slash.
  const char* version;
};

ServiceInfo Info(Service s) {
  switch (s) {
    case Service::Identity: return {"Identity", "identity.{}.oci.oraclecloud.com", "/20160918"};
    case Service::BlockStorage: return {"Blockstorage", "iaas.{}.oraclecloud.com", "/20160918"};
    case Service::Database: return {"Database", "database.{}.oraclecloud.com", "/20160918"};
    case Service::Recovery: return {"DatabaseRecovery", "recovery.{}.oci.oraclecloud.com", "/20210216"};
    case Service::Mysql: return {"MySQL", "mysql.{}.ocp.oraclecloud.com", "/20190415"};
    case Service::Psql: return {"PostgreSQL", "postgresql.{}.oci.oraclecloud.com", "/20220915"};
    case Service::OpenSearch: return {"OpenSearch", "search-indexing.{}.oci.oraclecloud.com", "/20180828"};
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return {"", "", ""};
}

// scheme://host[:port] of an address, and the host as the Host header carries it.
struct Origin {
  std::string scheme, authority;
};
std::optional<Origin> SplitOrigin(const std::string& url) {
  auto p = url.find("://");
  if (p == std::string::npos || p == 0) return std::nullopt;
  std::string rest = url.substr(p + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  return Origin{url.substr(0, p), authority};
}

struct ServiceErrorBody {
  std::string code;
  std::string message;
};
utils::Status FromJson(const utils::json::Node& j, ServiceErrorBody& b) {
  using utils::json::Read;
  return utils::json::All({Read(j, "code", b.code), Read(j, "message", b.message)});
}

constexpr size_t MaxQuotedMessage = 512;

}  // namespace

ConfigurationProvider NewConfigurationProvider(const Config& c) {
  ConfigurationProvider oc{c, std::nullopt};
  if (!c.PrivateKeyPassword.empty()) oc.passphrase = c.PrivateKeyPassword;
  return oc;
}

const char* ServiceName(Service s) { return Info(s).name; }

std::string Endpoint(Service s, const std::string& region) {
  auto info = Info(s);
  if (const char* over = std::getenv(EndpointVariable); over && *over) {
    std::string base = over;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (auto o = SplitOrigin(base)) base = o->scheme + "://" + o->authority;
    return base + info.version;
  }
  return "https://" + fmt::format(fmt::runtime(info.host), region) + info.version;
}

utils::Result<ServiceClient> ServiceClient::New(const ConfigurationProvider& oc, Service service) {
  const Config& c = oc.config;
  // Gathered first and reported together, so one failure names every missing setting.
  std::vector<std::string> missing;
  if (c.TenancyOCID.empty()) missing.push_back("tenancy_ocid");
  if (c.UserOCID.empty()) missing.push_back("user_ocid");
  if (c.Fingerprint.empty()) missing.push_back("fingerprint");
  if (c.PrivateKey.empty()) missing.push_back("private_key");
  if (c.Region.empty() && !std::getenv(EndpointVariable)) missing.push_back("region");
  if (!missing.empty()) return utils::Failf("missing settings: {}", fmt::join(missing, ", "));
  if (const char* over = std::getenv(EndpointVariable); over && *over) {
    std::string v = over;
    if ((v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0) || !SplitOrigin(v))
      return utils::Failf("{} \"{}\" is no http or https address", EndpointVariable, v);
  }
  // The region becomes part of every host name: letters, digits and dashes only.
  for (char ch : c.Region)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-'))
      return utils::Failf("region \"{}\" is not a region name", c.Region);
  // The key id of an Oracle Cloud request signature: tenancy, user and fingerprint joined by
  // slashes. A wrong order would name no key the service knows.
  auto signer = Signer::New(c.TenancyOCID + "/" + c.UserOCID + "/" + c.Fingerprint, c.PrivateKey,
                            oc.passphrase.value_or(""));
  if (!signer) return utils::Fail(signer.error());
  ServiceClient sc;
  sc.service_ = service;
  sc.base_ = Endpoint(service, c.Region);
  sc.signer_ = std::move(*signer);
  return sc;
}

utils::Result<Reply> ServiceClient::Get(const std::string& path, const Query& query) const {
  std::string url = base_ + path;
  if (!query.empty()) url += "?" + ::http::EncodeQuery(query);
  auto origin = SplitOrigin(url);
  if (!origin) return utils::Failf("error while creating url: {}", ::http::SafeURL(url));
  std::string target = url.substr(origin->scheme.size() + 3 + url.substr(origin->scheme.size() + 3).find('/'));

  // The loop has no condition of its own; it ends by a 2xx reply, a signing error, or the check
  // after a failed attempt.
  for (int attempt = 1;; ++attempt) {
    // Taken anew for each attempt, since the date is part of what is signed and would grow stale
    // over the waits.
    std::string date = HttpDate(utils::Now());
    auto auth = signer_.Authorization("GET", target, origin->authority, date);
    if (!auth) return utils::Fail(auth.error());
    ::http::Request req{.method = "GET", .url = url};
    // Date and Host must be the very strings given to the signer, or the signature would not match
    // the request.
    req.headers = {{"Accept", "application/json"},
                   {"Date", date},
                   {"Host", origin->authority},
                   {"Authorization", *auth}};
    auto res = ::http::Send(req);

    oracleBackup::http::Outcome outcome;
    std::optional<utils::Error> failure;
    // Without a reply, outcome keeps replied false, which the default rule retries after one
    // second.
    if (!res) {
      failure = utils::Error(fmt::format("error while sending request: GET {}: {}", ::http::SafeURL(url),
                                         res.error().text()),
                             res.error().kind());
    } else {
      outcome.replied = true;
      outcome.status = res->status;
      if (res->status >= 200 && res->status < 300) return Reply{std::move(res->body), res->Header("opc-next-page")};
      ServiceErrorBody body;
      // A body that does not decode is not an error of its own: the code stays empty and the
      // status decides alone. A 503 is then still retried, a 409 is not.
      if (auto b = utils::json::Decode<ServiceErrorBody>(res->body)) body = std::move(*b);
      body.message = utils::CutLogText(body.message, {.limit = MaxQuotedMessage, .cutAtLimit = false,
                                                      .keep = MaxQuotedMessage, .suffix = "..."});
      body.code = utils::CutLogText(body.code, {.limit = 128, .cutAtLimit = false, .keep = 128, .suffix = "..."});
      outcome.code = body.code;
      outcome.retryAfter = res->Header("Retry-After");
      // Status and code travel in the error as values, not just as text; FetchData compares the
      // code to skip a compartment.
      failure = utils::Error::WithStatusCode(
          fmt::format("Error returned by {} Service. Http Status Code: {}. Error Code: {}. Message: {}. Request: GET {}",
                      ServiceName(service_), ::http::StatusText(res->status), body.code.empty() ? "-" : body.code,
                      body.message, ::http::SafeURL(url)),
          static_cast<int>(res->status), body.code);
    }
    // Only the last failure is returned. With 5 attempts, repeated 429 TooManyRequests replies
    // without Retry-After wait 2, 4, 8 and 16 seconds, and the fifth ends the call.
    if (attempt >= retry_.maxAttempts || !retry_.ShouldRetry(outcome)) return utils::Fail(std::move(*failure));
    // Fractions of a millisecond are cut off. Retry-After "1.5" gives 1.5 s plus a tenth, so 1650
    // ms; a 503 gives zero and is retried at once.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(retry_.Wait(outcome, attempt));
    if (wait.count() > 0) utils::Sleep(wait);
  }
}

}  // namespace oracleBackupV1::api
