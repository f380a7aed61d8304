#pragma once
// The Cyber Protect Cloud REST client of one run: a client-credentials token renewed from a minute before the
// expiry the service announces, bearer requests through the REST call routine, and cursor paging.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/rest.h"
#include "http/token.h"
#include "utils/error.h"
#include "utils/json.h"
#include "utils/times.h"

namespace acronisV1::api {

struct Config {
  std::string ApiUrl;     // "api_url": request paths are appended as they are
  std::string ClientId;   // "client_id"
  std::string SecretKey;  // "secret_key"
  utils::Zone Location;
};

using Query = std::map<std::string, std::vector<std::string>>;

// What a page handler reports: the cursor of the next page ("paging" -> "cursors" -> "after"), absent on the last.
struct DefaultPaginationResponse {
  std::optional<std::string> After;
};
// Reads "paging" -> "cursors" -> "after" of a reply.
utils::Status ReadCursor(const utils::json::Node& reply, DefaultPaginationResponse& out);
using PageHandler = std::function<utils::Result<DefaultPaginationResponse>(const std::string& body)>;

class ApiClient {
 public:
  explicit ApiClient(Config config);

  // cfg.URL holds a path. The body of a 200 or 201 reply; any other status is an error carrying the status,
  // with the reply body in *failedBody (for callers that read an error object from it).
  utils::Result<std::string> Request(http::RequestConfig cfg, std::string* failedBody = nullptr);

  // GETs path with query, hands each reply to handler, and follows its cursor ("after", with "limit" only)
  // until there is none. query holds the last cursor afterwards.
  utils::Status Paginate(const std::string& path, Query& query, const PageHandler& handler,
                         std::string* failedBody = nullptr);

  // RFC 3339 (offset or "Z", fractions dropped) to Unix seconds; the zone flag does not change the instant.
  utils::Result<int64_t> ConvertApiDateToTimestamp(const std::string& text, bool inLocation = false) const;

  http::Token CurrentToken() const { return tokens.Current(); }

 private:
  utils::Result<http::Token> generateAccessToken();

  Config config;
  http::TokenCache tokens;
};

std::shared_ptr<ApiClient> GetApiClient(Config config);

// ApiUrl followed directly by path.
std::string resolveURL(const Config& config, const std::string& path);

}  // namespace acronisV1::api
