#include "imports/acronis/acronisV1/api/client.h"

#include <fmt/format.h>

#include "http/paging.h"
#include "http/status.h"
#include "utils/crypto.h"
#include "utils/json.h"

namespace acronisV1::api {

namespace {

struct TokenReply {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresOn = 0;
};

struct TokenErrorReply {
  std::string Error;
  std::string Reason;
};

utils::Status FromJson(const utils::json::Node& j, TokenReply& r) {
  using utils::json::Read;
  return utils::json::All(
      {Read(j, "access_token", r.AccessToken), Read(j, "token_type", r.TokenType), Read(j, "expires_on", r.ExpiresOn)});
}

utils::Status FromJson(const utils::json::Node& j, TokenErrorReply& r) {
  using utils::json::Read;
  return utils::json::All({Read(j, "error", r.Error), Read(j, "reason", r.Reason)});
}

bool Success(long status) { return status == 200 || status == 201; }

}  // namespace

utils::Status ReadCursor(const utils::json::Node& reply, DefaultPaginationResponse& out) {
  const auto paging = utils::json::Find(reply, "paging");
  if (!paging || paging->is_null()) return utils::Ok();
  if (!paging->is_object()) return utils::Fail(utils::json::TypeError(*paging, "object", "paging"));
  const auto cursors = utils::json::Find(*paging, "cursors");
  if (!cursors || cursors->is_null()) return utils::Ok();
  if (!cursors->is_object()) return utils::Fail(utils::json::TypeError(*cursors, "object", "cursors"));
  return utils::json::ReadOptional(*cursors, "after", out.After);
}

std::shared_ptr<ApiClient> GetApiClient(Config config) { return std::make_shared<ApiClient>(std::move(config)); }

std::string resolveURL(const Config& config, const std::string& path) { return config.ApiUrl + path; }

ApiClient::ApiClient(Config c) : config(std::move(c)), tokens([this] { return generateAccessToken(); }) {}

utils::Result<http::Token> ApiClient::generateAccessToken() {
  http::RequestConfig cfg;
  cfg.Method = "POST";
  cfg.URL = resolveURL(config, "/api/2/idp/token");
  cfg.Body = std::map<std::string, utils::json::Json>{{"grant_type", "client_credentials"}};
  cfg.Headers = std::map<std::string, std::string>{
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Authorization", "Basic " + utils::crypto::Base64Encode(config.ClientId + ":" + config.SecretKey)}};
  cfg.UseSSL = true;
  cfg.Retries = 0;

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));
  if (Success(res->status)) {
    auto reply = utils::json::Decode<TokenReply>(res->body);
    // The reply holds the token: name it by status and size, never quote it.
    if (!reply) return utils::Fail(utils::WrapErr(http::TokenReplyError(reply.error(), res->status, res->body.size())));
    return http::Token{reply->AccessToken, reply->ExpiresOn - 60};
  }
  auto refusal = utils::json::Decode<TokenErrorReply>(res->body);
  if (!refusal) return utils::Fail(utils::WrapErrWithDebug(refusal.error(), res->body));
  return utils::Fail(utils::Error::WithStatus(fmt::format("error message: {}, error code: {} and status: {}",
                                                          refusal->Reason, refusal->Error,
                                                          http::StatusText(res->status)),
                                              static_cast<int>(res->status)));
}

utils::Result<std::string> ApiClient::Request(http::RequestConfig cfg, std::string* failedBody) {
  auto token = tokens.Get();
  if (!token) return utils::Fail(token.error());

  const std::string address = resolveURL(config, cfg.URL);
  cfg.URL = address;
  auto headers = cfg.Headers.value_or(std::map<std::string, std::string>{});
  headers["Accept"] = "application/json";
  if (cfg.QueryParams) {
    auto& q = *cfg.QueryParams;
    if (auto after = q.find("after"); after != q.end() && !after->second.empty()) {
      // Later pages carry the cursor and the page size only.
      Query next{{"after", {after->second.front()}}};
      if (auto limit = q.find("limit"); limit != q.end() && !limit->second.empty())
        next["limit"] = {limit->second.front()};
      q = std::move(next);
    }
  }
  headers["Authorization"] = "Bearer " + *token;
  cfg.Headers = std::move(headers);
  cfg.UseSSL = true;
  cfg.Retries = 5;
  cfg.RetryWaitMax = std::chrono::seconds(60);

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(res.error());
  if (Success(res->status)) return std::move(res->body);
  std::string text = fmt::format("request error: {}\n Status: {}\n URL: {}", utils::CutBody(res->body),
                                 http::StatusText(res->status), http::SafeURL(address));
  if (failedBody) *failedBody = std::move(res->body);
  return utils::Fail(utils::Error::WithStatus(std::move(text), static_cast<int>(res->status)));
}

utils::Status ApiClient::Paginate(const std::string& path, Query& query, const PageHandler& handler,
                                  std::string* failedBody) {
  http::paging::Options o{.style = http::paging::Style::Cursor, .stopOnEmpty = false, .what = path};
  return http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    if (!at.token.empty()) query["after"] = {at.token};
    auto body = Request({.Method = "GET", .URL = path, .QueryParams = query}, failedBody);
    if (!body) return utils::Fail(body.error());
    auto page = handler(*body);
    if (!page) return utils::Fail(page.error());
    // An empty cursor sent back as "after" could start the list again: refuse it rather than loop.
    if (page->After && page->After->empty()) return utils::Failf("paging of {}: the reply's cursor is empty", path);
    return http::paging::Page{.count = 1, .next = page->After.value_or("")};
  });
}

utils::Result<int64_t> ApiClient::ConvertApiDateToTimestamp(const std::string& text, bool) const {
  auto t = utils::ParseRFC3339(text);
  if (!t) return utils::Fail(t.error());
  return t->unix;
}

}  // namespace acronisV1::api
