#pragma once
// The one Druva client of a run: the client-credentials token, authorised requests, page-token walks and the
// product's date texts. Every workload holds a pointer to the same client.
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

namespace druvaV1::api {

struct Config {
  std::string ApiUrl;  // every request path is appended to it unchanged
  std::string ClientId;
  std::string SecretKey;
  std::string OrganizationId;
  utils::Zone Location;  // the run's window zone
};

// ExpiresIn: the Unix second from which the token counts as expired (the server's expiry less 60 seconds).
struct AccessToken {
  std::string AccessToken;
  int64_t ExpiresIn = 0;
};

struct DefaultPaginationResponse {
  std::string NextPageToken;  // "" ends the walk
};

using Query = std::map<std::string, std::vector<std::string>>;
using Headers = std::map<std::string, std::string>;
using Body = std::map<std::string, utils::json::Json>;
using PageCallback = std::function<utils::Result<DefaultPaginationResponse>(const std::string& body)>;

class ApiClient {
 public:
  explicit ApiClient(Config config);

  const Config& GetConfig() const { return config; }

  // One authorised request; cfg.URL is a path below ApiUrl. Status 200 or 201 gives the body.
  utils::Result<std::string> Request(http::RequestConfig cfg);

  // A paged GET: pages are asked for while the callback returns a token, each later one with "pageToken".
  utils::Status GeneralPaginate(const std::string& path, std::optional<Query> query, std::optional<Body> body,
                                std::optional<Headers> headers, const PageCallback& processPage);
  utils::Status Paginate(const std::string& path, std::optional<Query> query, const PageCallback& processPage);

  // Unix seconds of an RFC 3339 text (offset required, fractions dropped).
  utils::Result<int64_t> ConvertApiDateToTimestamp(const std::string& date, bool inLocation) const;

  AccessToken CurrentToken() const;

 private:
  utils::Result<http::Token> generateAccessToken();

  Config config;
  http::TokenCache tokens;
};

std::shared_ptr<ApiClient> GetApiClient(Config config);

// ApiUrl followed directly by path.
std::string resolveURL(const Config& config, const std::string& path);

// "" for 0 (the product's "not set"), else RFC 3339 in the machine's local zone.
std::string ConvertTimestampToApiDate(int64_t unixSeconds);

}  // namespace druvaV1::api
