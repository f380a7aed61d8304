#pragma once
// The Command Center REST client of one run: login token shared by every request of the run, the concurrent
// workers included.
#include <cstdint>
#include <memory>
#include <string>

#include "http/rest.h"
#include "http/status.h"
#include "http/token.h"
#include "utils/error.h"

namespace commvaultV1132::api {

// The value of "timeout" in the login body.
inline constexpr int ApiTimeout = 60;

struct Config {
  std::string ApiURL;    // "api_url" with one trailing slash removed
  std::string Username;
  std::string Password;  // base64 form of the "password" setting
};

// The zero value stands for a client that has not logged in yet.
struct AccessToken {
  std::string Token;
  int64_t ExpiresOn = 0;  // Unix seconds
};

class ApiClient {
 public:
  explicit ApiClient(Config config)
      : config(std::move(config)), tokens([this] { return generateAccessToken(); }) {}

  // Sends cfg (URL relative to the API root) with the run's token, logging in first when the token has expired.
  // Status 200 or 201 gives the reply body; any other status is an error carrying that status.
  utils::Result<std::string> Request(http::RequestConfig cfg);

  // The token in use (a copy).
  AccessToken CurrentToken() const;
  // "<ApiURL>/commandcenter/api/<relative>".
  std::string Address(const std::string& relative) const;

 private:
  // Logs in; called by the token cache under its lock, so concurrent workers renew an expired token once.
  utils::Result<http::Token> generateAccessToken();

  Config config;
  http::TokenCache tokens;
};

std::shared_ptr<ApiClient> GetApiClient(Config config);

using http::StatusText;

}  // namespace commvaultV1132::api
