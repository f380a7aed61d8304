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

struct LoginReply {
  std::string Token;
  std::vector<LoginError> ErrList;
};

utils::Status FromJson(const utils::json::Json& j, LoginError& e) {
  if (auto st = utils::json::Read(j, "errLogMessage", e.ErrLogMessage); !st) return st;
  return utils::json::Read(j, "errorCode", e.ErrorCode);
}

utils::Status FromJson(const utils::json::Json& j, LoginReply& r) {
  if (auto st = utils::json::Read(j, "token", r.Token); !st) return st;
  return utils::json::Read(j, "errList", r.ErrList);
}

utils::Error LoginFailure(const std::string& message, int64_t code, long status) {
  return utils::Error::WithStatus(
      fmt::format("error message: {}, error code: {} and status: {}", message, code, StatusText(status)),
      static_cast<int>(status));
}

bool Success(long status) { return status == 200 || status == 201; }

}  // namespace

std::shared_ptr<ApiClient> GetApiClient(Config config) { return std::make_shared<ApiClient>(std::move(config)); }

std::string ApiClient::Address(const std::string& relative) const {
  return fmt::format("{}/commandcenter/api/{}", config.ApiURL, relative);
}

AccessToken ApiClient::CurrentToken() const {
  std::lock_guard lk(mu_);
  return accessToken;
}

utils::Status ApiClient::generateAccessToken() {
  const int64_t t0 = utils::Now();
  http::RequestConfig cfg;
  cfg.Method = "POST";
  cfg.URL = Address("login");
  cfg.Body = std::map<std::string, utils::json::Json>{
      {"username", config.Username}, {"password", config.Password}, {"timeout", ApiTimeout}};
  cfg.Headers = std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  cfg.UseSSL = true;
  cfg.Retries = 0;

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));

  const long status = res->status;
  if (status == 400) return utils::Fail(LoginFailure(res->body, 400, status));

  auto reply = utils::json::Decode<LoginReply>(res->body);
  if (!reply) {
    // A refusal whose body is no token reply still names its status.
    if (!Success(status)) return utils::Fail(LoginFailure(res->body, status, status));
    return utils::Fail(utils::WrapErrWithDebug(reply.error(), res->body));
  }
  if (!reply->ErrList.empty())
    return utils::Fail(LoginFailure(reply->ErrList.front().ErrLogMessage, reply->ErrList.front().ErrorCode, status));
  // Only a success carrying a token logs in; anything else would send every later request unauthenticated.
  if (!Success(status)) return utils::Fail(LoginFailure(res->body, status, status));
  if (reply->Token.empty()) return utils::Fail(LoginFailure("login reply carries no token", 0, status));

  accessToken.Token = reply->Token;
  accessToken.ExpiresOn = t0 + ApiTimeout;
  return utils::Ok();
}

utils::Result<std::string> ApiClient::Request(http::RequestConfig cfg) {
  std::string token;
  {
    std::lock_guard lk(mu_);
    if (accessToken.ExpiresOn < utils::Now())
      if (auto st = generateAccessToken(); !st) return utils::Fail(st.error());
    token = accessToken.Token;
  }

  const std::string address = Address(cfg.URL);
  cfg.URL = address;
  cfg.Headers = std::map<std::string, std::string>{
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authtoken", token}};
  cfg.UseSSL = true;
  cfg.Retries = 5;
  cfg.RetryWaitMin = std::chrono::nanoseconds(0);
  cfg.RetryWaitMax = std::chrono::seconds(60);

  auto res = http::GetHttpClient(cfg)->Do();
  if (!res) return utils::Fail(res.error());
  if (Success(res->status)) return std::move(res->body);
  return utils::Fail(utils::Error::WithStatus(
      fmt::format("request error: {}\n Status: {}\n URL: {}", res->body, StatusText(res->status), http::SafeURL(address)),
      static_cast<int>(res->status)));
}

std::string StatusText(long code) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Request Entity Too Large"}, {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {511, "Network Authentication Required"}};
  for (const auto& [c, phrase] : kPhrases)
    if (c == code) return fmt::format("{} {}", code, phrase);
  return fmt::format("{}", code);
}

}  // namespace commvaultV1132::api
