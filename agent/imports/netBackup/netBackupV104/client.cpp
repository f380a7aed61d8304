/*
 * Client for the NetBackup REST API that logs in, sends GET requests with the token and walks
 * paged listings. makeRequestGet asks tokens_ for a token, and tokens_ gets new ones through
 * login. The cursor walk hands a listing over to the offset walk when a reply reports a count.
 * Both walks write their paging keys into the caller's params, pass each page to the handler and
 * stop at the first error.
 */
#include "imports/netBackup/netBackupV104/client.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "http/client.h"
#include "http/paging.h"
#include "utils/times.h"

namespace netBackupV104 {

namespace {

struct LoginReply {
  std::string Token;
  std::string TokenType;
  int64_t Validity = 0;
};

struct ErrorReply {
  uint64_t ErrorCode = 0;
  std::string ErrorMessage;
};

utils::Status FromJson(const utils::json::Node& j, LoginReply& r) {
  using utils::json::Read;
  return utils::json::All({Read(j, "token", r.Token), Read(j, "tokenType", r.TokenType), Read(j, "validity", r.Validity)});
}

utils::Status FromJson(const utils::json::Node& j, ErrorReply& r) {
  using utils::json::Read;
  return utils::json::All({Read(j, "errorCode", r.ErrorCode), Read(j, "errorMessage", r.ErrorMessage)});
}

}  // namespace

// A missing or null "meta" or "pagination" is accepted and leaves m as it was, so the caller sees
// its defaults. One of another type, such as a list, is an error.
utils::Status FromJson(const utils::json::Node& j, MetaWithCursor& m) {
  using utils::json::Read;
  const auto meta = utils::json::Find(j, "meta");
  if (!meta || meta->is_null()) return utils::Ok();
  if (!meta->is_object()) return utils::Fail(utils::json::TypeError(*meta, "object", "meta"));
  const auto pag = utils::json::Find(*meta, "pagination");
  if (!pag || pag->is_null()) return utils::Ok();
  if (!pag->is_object()) return utils::Fail(utils::json::TypeError(*pag, "object", "pagination"));
  return utils::json::All({Read(*pag, "pages", m.Pages), Read(*pag, "offset", m.Offset), Read(*pag, "count", m.Count),
                           Read(*pag, "next", m.Next)});
}

// Goes through the full reader, so a wrongly typed offset or count is judged the same way here,
// although only the page count is kept.
utils::Status FromJson(const utils::json::Node& j, Meta& m) {
  MetaWithCursor full;
  if (auto st = FromJson(j, full); !st) return st;
  m.Pages = full.Pages;
  return utils::Ok();
}

// The domain is sent as a pair or not at all: a name without a type leaves just the user name and
// password in the body.
std::string LoginBody(const Config& c) {
  utils::json::OrderedJson body{{"userName", c.Username}, {"password", c.Password}};
  if (!c.DomainName.empty() && !c.DomainType.empty()) {
    body["domainName"] = c.DomainName;
    body["domainType"] = c.DomainType;
  }
  return utils::json::Compact(body);
}

// Both outcomes carry the HTTP status. A body with errorCode 5 and errorMessage "no" becomes
// "error message: no and error code: 5".
utils::Error RejectedRequest(long status, const std::string& body) {
  auto reply = utils::json::Decode<ErrorReply>(body);
  // The decoder's error alone would hide that the product refused the request: name the status too.
  if (!reply)
    return utils::Error::WithStatus(fmt::format("request failed with status {}: {}", status, reply.error().text()),
                                    static_cast<int>(status));
  return utils::Error::WithStatus(
      fmt::format("error message: {} and error code: {}", reply->ErrorMessage, reply->ErrorCode),
      static_cast<int>(status));
}

// The callback captures this, so the client must stay at its address for as long as tokens_ may
// call login.
NetBackupClient::NetBackupClient(Config config)
    : config_(std::move(config)), tokens_([this] { return login(); }, http::Expiry::Before) {}

utils::Result<http::Token> NetBackupClient::login() {
  http::Request req{.method = "POST", .url = config_.ApiUrl + "/login"};
  req.headers.push_back({"Content-Type", ContentType});
  req.body = LoginBody(config_);
  req.reuseConnection = false;  // a login goes out exactly once
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  // A successful login answers 201 (created); any other status, 200 included, counts as a refusal.
  if (res->status != 201) return utils::Fail(RejectedRequest(res->status, res->body));
  auto reply = utils::json::Decode<LoginReply>(res->body);
  // The reply holds the token: its decode error names the status and size only.
  if (!reply) return utils::Fail(http::TokenReplyError(reply.error(), res->status, res->body.size()));
  // Validity is counted from the moment the reply has been read: at 1,000 with a validity of
  // 86,400 the token expires at 87,400. A sum beyond the integer range is held at its end, as a
  // wrapped one would turn a very long validity into a time in the past.
  const int64_t now = utils::Now();
  int64_t renewAt = 0;
  if (__builtin_add_overflow(now, reply->Validity, &renewAt))
    renewAt = reply->Validity > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  // A validity of zero: every request logs in again first.
  return http::Token{.Value = reply->Token, .ExpiresOn = renewAt, .SingleUse = reply->Validity == 0};
}

// Drops the current token first, so that Get has to log in and the credentials are really tried.
// The new token stays with tokens_ for the requests that follow.
utils::Status NetBackupClient::MakeRequestLogin() {
  tokens_.Invalidate();
  auto t = tokens_.Get();
  if (!t) return utils::Fail(t.error());
  return utils::Ok();
}

utils::Result<std::string> NetBackupClient::makeRequestGet(const std::string& path, const Params& params) {
  auto token = tokens_.Get();
  if (!token) return utils::Fail(token.error());
  // The encoder takes a list of values per key, so each parameter becomes a list of one.
  std::map<std::string, std::vector<std::string>> query;
  for (const auto& [k, v] : params) query[k] = {v};
  http::Request req{.method = "GET", .url = config_.ApiUrl + path + "?" + http::EncodeQuery(query)};
  req.headers = {{"Content-Type", ContentType},
                 {"X-NetBackup-Policy-Use-Generic-Schema", "true"},
                 {"Authorization", *token}};
  req.reuseConnection = true;  // a read: the one re-send libcurl may make on a dead kept connection is harmless
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  // Any status but 200 comes back as an error, with no retry and no new login at this level.
  if (res->status != 200) return utils::Fail(RejectedRequest(res->status, res->body));
  // Bounds the request rate towards the server, together with the workers' limit.
  utils::Sleep(std::chrono::milliseconds(200));
  return std::move(res->body);
}

utils::Status NetBackupClient::getDataPaginatedWithCursor(const std::string& path, Params& params,
                                                          const PageHandler& handler) {
  bool byOffset = false;
  // The pages returned below carry no row count, so an empty page must not be taken as the end;
  // the missing cursor is what ends the walk.
  http::paging::Options o{.style = http::paging::Style::Cursor, .stopOnEmpty = false, .stopOnLast = true, .what = path};
  auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    params["page[limit]"] = std::to_string(PageLimit);
    if (!at.token.empty()) params["page[after]"] = at.token;
    auto body = makeRequestGet(path, params);
    if (!body) return utils::Fail(body.error());
    const auto parsed = utils::json::Document::Parse(*body);
    if (!parsed) return utils::Fail(parsed.error());
    auto meta = FromParsed<MetaWithCursor>(parsed->Root());
    if (!meta) return utils::Fail(meta.error());
    // Must come before the handler call: the offset walk fetches this page again, and its rows
    // would otherwise be handed over twice.
    if (meta->Count > 0) {  // this listing pages by offset; its first page is asked for again there
      byOffset = true;
      return http::paging::Page{.last = true};
    }
    if (auto h = handler(*body, parsed); !h) return utils::Fail(h.error());
    http::paging::Page page;
    // An empty cursor or one that is no text ends the walk like an absent one.
    if (meta->Next.is_string()) page.next = meta->Next.get<std::string>();
    return page;
  });
  if (!st) return st;
  if (byOffset) return getDataPaginated(path, params, handler);
  return utils::Ok();
}

utils::Status NetBackupClient::getDataPaginated(const std::string& path, Params& params, const PageHandler& handler) {
  http::paging::Options o{.style = http::paging::Style::Offset, .limit = PageLimit, .first = 0, .stopOnEmpty = false,
                          .stopOnTotal = true, .what = path};
  // Starts at one and can only grow, so a reply with a missing or smaller page count does not cut
  // the walk short.
  int64_t pageCount = 1;
  return http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    params["page[limit]"] = std::to_string(PageLimit);
    params["page[offset]"] = std::to_string(at.offset);
    auto body = makeRequestGet(path, params);
    if (!body) return utils::Fail(body.error());
    const auto parsed = utils::json::Document::Parse(*body);
    // Called before the parse result is checked, unlike in the cursor walk, so a handler must be
    // ready for a failed parse. Its own error then wins over the parse error.
    if (auto h = handler(*body, parsed); !h) return utils::Fail(h.error());
    if (!parsed) return utils::Fail(parsed.error());
    auto meta = FromParsed<Meta>(parsed->Root());
    if (!meta) return utils::Fail(meta.error());
    pageCount = std::max(pageCount, meta->Pages);
    // Past the walk's page cap the walk fails on its own; the bound keeps the product below in range.
    const int64_t pages = std::min<int64_t>(pageCount, static_cast<int64_t>(o.maxPages) + 1);
    // The reply gives pages and not rows, so the total is stated in full pages: 3 pages make 3 *
    // PageLimit, even if the last one holds fewer rows.
    return http::paging::Page{.count = 0, .total = pages * PageLimit};
  });
}

}  // namespace netBackupV104
