#pragma once
// The REST call routine of the importers: a call described by a RequestConfig, sent with a per-attempt time-out,
// transport failures retried with exponential back-off (waits through utils::Sleep), the reply handed back
// whatever its status.
//
//   http::RequestConfig cfg{.Method = "POST", .URL = base + "/login"};
//   cfg.Headers = {{"Accept", "application/json"}};
//   cfg.Body = {{"username", user}, {"timeout", 60}};        // JSON {"timeout":60,"username":"..."}
//   cfg.Retries = 3;
//   auto res = http::GetHttpClient(cfg)->Do();
//   if (!res) return utils::Fail(res.error());
//   if (res->status != 200) ...                              // judging the status is the caller's business
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "utils/error.h"
#include "utils/json.h"

namespace http {

// Bound of one attempt: connecting, sending, waiting and reading the whole reply body.
inline constexpr std::chrono::milliseconds AttemptTimeout = std::chrono::seconds(60);

struct RequestConfig {
  std::string Method{};
  std::string URL{};  // absolute; may carry a query of its own
  std::optional<std::map<std::string, std::vector<std::string>>> QueryParams{};
  // Form-encoded when Headers holds "Content-Type" exactly "application/x-www-form-urlencoded", else JSON.
  std::optional<std::map<std::string, utils::json::Json>> Body{};
  std::optional<std::map<std::string, std::string>> Headers{};
  // Kept for the callers' records only: certificate and host-name verification are on for every call.
  bool UseSSL = false;
  int Retries = 0;  // extra attempts after a transport failure
  std::chrono::nanoseconds RetryWaitMin{0};  // 0: 500 milliseconds
  std::chrono::nanoseconds RetryWaitMax{0};  // under 1 millisecond: no limit
  // true: attempts may ride a kept connection, and one that dies before any reply byte is re-sent once by the
  // transport (see http::Request::reuseConnection); false: each attempt goes out exactly once.
  bool ReuseConnection = false;
};

class HttpClientInterface {
 public:
  virtual ~HttpClientInterface() = default;
  // The reply of the first attempt that got one (any status), or the error of the last failed attempt.
  virtual utils::Result<Response> Do() = 0;
};

class HttpClient : public HttpClientInterface {
 public:
  // attemptTimeout other than AttemptTimeout is for tests.
  explicit HttpClient(RequestConfig config, std::chrono::milliseconds attemptTimeout = AttemptTimeout)
      : requestConfig(std::move(config)), attemptTimeout_(attemptTimeout) {}
  utils::Result<Response> Do() override;

  RequestConfig requestConfig;

 private:
  std::chrono::milliseconds attemptTimeout_;
};

std::unique_ptr<HttpClientInterface> GetHttpClient(RequestConfig requestConfig);

// The wait after failed attempt k (from 0): 2^k times the base, cut to the cap when there is one.
std::chrono::milliseconds RetryWait(int attempt, std::chrono::nanoseconds waitMin, std::chrono::nanoseconds waitMax);

// The request Do would send on its first attempt (URL with query, canonical headers, encoded body), without
// sending it. Errors as Do's: "error while creating url: ...", "error while creating body: ...",
// "error while creating request: ...".
utils::Result<Request> BuildRequest(const RequestConfig& config);

}  // namespace http
