#include "imports/druva/druvaV1/api/client.h"

#include <chrono>

#include <fmt/format.h>

#include "http/client.h"
#include "http/paging.h"
#include "http/status.h"
#include "utils/checked.h"
#include "utils/crypto.h"

namespace druvaV1::api {

namespace {

struct TokenReply {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
};

utils::Status FromJson(const utils::json::Node& j, TokenReply& r) {
  return utils::json::All({utils::json::Read(j, "access_token", r.AccessToken),
                           utils::json::Read(j, "token_type", r.TokenType),
                           utils::json::Read(j, "expires_in", r.ExpiresIn)});
}

struct TokenErrorReply {
  std::string Error;
};

utils::Status FromJson(const utils::json::Node& j, TokenErrorReply& r) { return utils::json::Read(j, "error", r.Error); }

bool Success(long status) { return status == 200 || status == 201; }

}  // namespace

ApiClient::ApiClient(Config c) : config(std::move(c)), tokens([this] { return generateAccessToken(); }) {}

std::shared_ptr<ApiClient> GetApiClient(Config config) { return std::make_shared<ApiClient>(std::move(config)); }

std::string resolveURL(const Config& config, const std::string& path) { return config.ApiUrl + path; }

AccessToken ApiClient::CurrentToken() const {
  http::Token t = tokens.Current();
  return {t.Value, t.ExpiresOn};
}

utils::Result<http::Token> ApiClient::generateAccessToken() {
  http::RequestConfig cfg;
  cfg.Method = "POST";
  cfg.URL = resolveURL(config, "/token");
  cfg.Headers = Headers{
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Authorization", "Basic " + utils::crypto::Base64Encode(config.ClientId + ":" + config.SecretKey)}};
  cfg.Body = Body{{"grant_type", "client_credentials"}, {"scope", "read"}};
  cfg.UseSSL = true;
  cfg.Retries = 0;
  cfg.ReuseConnection = false;  // a token request goes out exactly once

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));
  const long status = res->status;

  if (Success(status)) {
    auto reply = utils::json::Decode<TokenReply>(res->body);
    // The body holds the access token: only its status and length may reach the logs.
    if (!reply) return utils::Fail(utils::WrapErr(http::TokenReplyError(reply.error(), status, res->body.size())));
    auto expires = utils::CheckedAdd(utils::Now(), reply->ExpiresIn, "token expires_in");
    if (expires) expires = utils::CheckedAdd(*expires, -60, "token expires_in");
    if (!expires) return utils::Fail(utils::WrapErr(expires.error()));
    return http::Token{reply->AccessToken, *expires};
  }

  auto refusal = utils::json::Decode<TokenErrorReply>(res->body);
  if (!refusal) return utils::Fail(utils::WrapErrWithDebug(refusal.error(), utils::CutBody(res->body)));
  return utils::Fail(utils::Error::WithStatus(
      fmt::format("error message: {} and error code: {}", refusal->Error, http::StatusText(status)),
      static_cast<int>(status)));
}

utils::Result<std::string> ApiClient::Request(http::RequestConfig cfg) {
  auto token = tokens.Get();
  if (!token) return utils::Fail(token.error());

  const std::string url = resolveURL(config, cfg.URL);
  cfg.URL = url;
  Headers headers = cfg.Headers.value_or(Headers{});
  headers["Accept"] = "application/json";
  headers["Authorization"] = "Bearer " + *token;
  cfg.Headers = std::move(headers);
  cfg.UseSSL = true;
  cfg.Retries = 5;
  cfg.RetryWaitMax = std::chrono::seconds(60);
  // Listings and lookups are reads: the one re-send libcurl may make on a dead kept connection is harmless.
  cfg.ReuseConnection = cfg.Method == "GET";

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));
  if (Success(res->status)) return std::move(res->body);
  // A refusal's body is outside text of any size: it is quoted cut.
  return utils::Fail(utils::Error::WithStatus(fmt::format("request error: {}\n Status: {}\n URL: {}",
                                                          utils::CutBody(res->body),
                                                          http::StatusText(res->status), http::SafeURL(url)),
                                              static_cast<int>(res->status)));
}

utils::Status ApiClient::GeneralPaginate(const std::string& path, std::optional<Query> query, std::optional<Body> body,
                                         std::optional<Headers> headers, const PageCallback& processPage) {
  Query q = query.value_or(Query{});
  http::paging::Options o{.style = http::paging::Style::PageToken, .stopOnEmpty = false, .what = path};
  return http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    if (at.index > 0) q["pageToken"] = {at.token};
    http::RequestConfig cfg{.Method = "GET", .URL = path, .QueryParams = q, .Body = body, .Headers = headers};
    auto page = Request(std::move(cfg));
    if (!page) return utils::Fail(utils::WrapErr(page.error()));
    auto next = processPage(*page);
    if (!next) return utils::Fail(utils::WrapErr(next.error()));
    return http::paging::Page{.next = next->NextPageToken};
  });
}

utils::Status ApiClient::Paginate(const std::string& path, std::optional<Query> query, const PageCallback& processPage) {
  return GeneralPaginate(path, std::move(query), std::nullopt, std::nullopt, processPage);
}

utils::Result<int64_t> ApiClient::ConvertApiDateToTimestamp(const std::string& date, bool inLocation) const {
  auto t = utils::ParseRFC3339(date);
  if (!t) return utils::Fail(utils::WrapErrWithDebug(t.error(), date));
  // Shown in the run's zone the instant keeps its seconds.
  if (inLocation) t->zone = config.Location;
  return t->unix;
}

std::string ConvertTimestampToApiDate(int64_t unixSeconds) {
  if (unixSeconds == 0) return "";
  return utils::FormatRFC3339({unixSeconds, utils::Zone::Local()});
}

}  // namespace druvaV1::api
