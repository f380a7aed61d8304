/*
 * Turns a resource path and the run's Config into an HTTPS request and sorts the reply into a body
 * or an error. Request builds the address with resolveURL, lays its own headers and retry limits
 * over the caller's settings and hands the result to the shared HTTP routine. Date conversion
 * sends nothing.
 */
#include "imports/dellnetworker/dellnetworkerV3/api/client.h"

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "http/client.h"
#include "http/status.h"
#include "utils/crypto.h"

namespace dellnetworkerV3::api {

ApiClient GetApiClient(Config config) { return ApiClient(std::move(config)); }

std::string resolveURL(const Config& config, const std::string& path) {
  return fmt::format("https://{}:{}/nwrestapi/v3/global/{}", config.Host, config.Port, path);
}

utils::Result<std::string> ApiClient::Request(http::RequestConfig cfg) const {
  // Kept apart from cfg, which is moved into the HTTP client below, because the error text still
  // needs the address.
  const std::string address = resolveURL(config, cfg.URL);
  // Headers is optional and needs a map before the two writes; a caller's map keeps its other
  // entries.
  if (!cfg.Headers) cfg.Headers = std::map<std::string, std::string>{};
  (*cfg.Headers)["Accept"] = "application/json";
  (*cfg.Headers)["Authorization"] = "Basic " + utils::crypto::Base64Encode(config.Username + ":" + config.Password);
  cfg.URL = address;
  cfg.UseSSL = false;  // the routine verifies the certificate on every call anyway
  cfg.Retries = 5;
  cfg.RetryWaitMin = std::chrono::nanoseconds(0);
  cfg.RetryWaitMax = std::chrono::seconds(60);

  auto res = http::GetHttpClient(std::move(cfg))->Do();
  if (!res) return utils::Fail(res.error());
  if (res->status == 200 || res->status == 201) return std::move(res->body);
  return utils::Fail(utils::Error::WithStatus(
      fmt::format("request error: {}\n Status: {}\n URL: {}", utils::CutBody(res->body), http::StatusText(res->status),
                  http::SafeURL(address)),
      static_cast<int>(res->status)));
}

utils::Result<int64_t> ApiClient::ConvertApiDateToTimestamp(const std::string& date, bool inLocation) const {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(utils::WrapErr(t.error()));
  if (inLocation) t->zone = config.Location;  // the instant stays the same
  return t->unix;
}

}  // namespace dellnetworkerV3::api
