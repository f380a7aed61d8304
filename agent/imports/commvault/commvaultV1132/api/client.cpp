/*
 * Logs in to the Command Center and sends requests with the token received. Request takes a token
 * from the cache, which calls generateAccessToken when it holds no valid one, then sends the call
 * and returns the body or an error. A login is attempted once on its own connection, while other
 * requests may be retried and share connections. Errors made from a received refusal keep the HTTP
 * status as a number beside the text, so a caller can act on it without parsing the message.
 */
#include "imports/commvault/commvaultV1132/api/client.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "utils/json.h"
#include "utils/times.h"

namespace commvaultV1132::api {

namespace {

struct LoginError {
  std::string ErrLogMessage;
  int64_t ErrorCode = 0;
};

// A reply can hold a token and errors together; the errors then decide.
struct LoginReply {
  std::string Token;
  std::vector<LoginError> ErrList;
};

utils::Status FromJson(const utils::json::Node& j, LoginError& e) {
  if (auto st = utils::json::Read(j, "errLogMessage", e.ErrLogMessage); !st) return st;
  return utils::json::Read(j, "errorCode", e.ErrorCode);
}

utils::Status FromJson(const utils::json::Node& j, LoginReply& r) {
  if (auto st = utils::json::Read(j, "token", r.Token); !st) return st;
  return utils::json::Read(j, "errList", r.ErrList);
}

utils::Error LoginFailure(const std::string& message, int64_t code, long status) {
  // The message may be a whole reply body, so CutBody limits how much of it is quoted.
  return utils::Error::WithStatus(
      fmt::format("error message: {}, error code: {} and status: {}", utils::CutBody(message), code, StatusText(status)),
      static_cast<int>(status));
}

bool Success(long status) { return status == 200 || status == 201; }

}  // namespace

std::shared_ptr<ApiClient> GetApiClient(Config config) { return std::make_shared<ApiClient>(std::move(config)); }

std::string ApiClient::Address(const std::string& relative) const {
  return fmt::format("{}/commandcenter/api/{}", config.ApiURL, relative);
}

AccessToken ApiClient::CurrentToken() const {
  http::Token t = tokens.Current();
  return {t.Value, t.ExpiresOn};
}

utils::Result<http::Token> ApiClient::generateAccessToken() {
  // Taken before the request, so the time the login takes counts against the token's life: a login
  // begun at 1000 expires at 1060, however late the reply comes.
  const int64_t t0 = utils::Now();
  http::RequestConfig cfg;
  cfg.Method = "POST";
  cfg.URL = Address("login");
  cfg.Body = std::map<std::string, utils::json::Json>{
      {"username", config.Username}, {"password", config.Password}, {"timeout", ApiTimeout}};
  cfg.Headers = std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  cfg.UseSSL = true;
  cfg.Retries = 0;
  // Credentials go out once: a lost login is reported, never quietly re-sent by the transport.
  cfg.ReuseConnection = false;

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));

  const long status = res->status;
  // A 400 is reported with its raw body and is not decoded, even when it holds an errList.
  if (status == 400) return utils::Fail(LoginFailure(res->body, 400, status));

  auto reply = utils::json::Decode<LoginReply>(res->body);
  if (!reply) {
    // A refusal whose body is no token reply still names its status.
    if (!Success(status)) return utils::Fail(LoginFailure(res->body, status, status));
    // The size is passed instead of the body, because a login reply may contain a token.
    return utils::Fail(utils::WrapErr(http::TokenReplyError(reply.error(), status, res->body.size())));
  }
  // Comes before the status check, so a 200 with an errList is a refusal too, even beside a token.
  // The first entry alone is reported.
  if (!reply->ErrList.empty())
    return utils::Fail(LoginFailure(reply->ErrList.front().ErrLogMessage, reply->ErrList.front().ErrorCode, status));
  // Only a success carrying a token logs in; anything else would send every later request unauthenticated.
  if (!Success(status)) return utils::Fail(LoginFailure(res->body, status, status));
  if (reply->Token.empty()) return utils::Fail(LoginFailure("login reply carries no token", 0, status));

  return http::Token{reply->Token, t0 + ApiTimeout};
}

utils::Result<std::string> ApiClient::Request(http::RequestConfig cfg) {
  // A failed login ends the request here, before anything else is sent.
  auto token = tokens.Get();
  if (!token) return utils::Fail(token.error());

  // Kept in its own variable because cfg is moved away below and the error text still needs the
  // address.
  const std::string address = Address(cfg.URL);
  cfg.URL = address;
  // Assigned as a whole, so headers set by the caller are replaced.
  cfg.Headers = std::map<std::string, std::string>{
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authtoken", *token}};
  cfg.UseSSL = true;
  // Up to five more attempts after the first, for transport failures; a reply with an error status
  // is not retried.
  cfg.Retries = 5;
  cfg.ReuseConnection = true;  // listings and details are reads: a transport re-send is harmless
  cfg.RetryWaitMin = std::chrono::nanoseconds(0);
  cfg.RetryWaitMax = std::chrono::seconds(60);

  auto res = http::GetHttpClient(std::move(cfg))->Do();  // cfg is not used again
  if (!res) return utils::Fail(res.error());
  if (Success(res->status)) return std::move(res->body);
  return utils::Fail(utils::Error::WithStatus(
      fmt::format("request error: {}\n Status: {}\n URL: {}", utils::CutBody(res->body), StatusText(res->status),
                  http::SafeURL(address)),
      static_cast<int>(res->status)));
}

}  // namespace commvaultV1132::api
