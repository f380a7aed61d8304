/*
 * Talks to the Data Protector REST interface: JSON readers for its records, a login that yields a
 * bearer token, and getters for policies, sessions, their objects and messages. Apart from the
 * login, calls go through request(), which adds the token and headers, waits and tries again after
 * transport failures, and renews a refused token. Session and object lists are gathered page by
 * page. Commands run through a bridge that either answers at once or gives a run id, whose output
 * is then polled. For a single session, its objects and its messages, a 404 means "nothing there"
 * and is not an error.
 */
#include "imports/dataProtector/dataProtectorV10/client.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "http/paging.h"
#include "http/status.h"
#include "utils/checked.h"
#include "utils/times.h"

namespace dataProtectorV10 {

using utils::json::All;
using utils::json::Read;
using utils::json::ReadOptional;

// endTime alone is optional, so a session without an end stays distinguishable from one whose end
// is an empty text.
utils::Status FromJson(const Node& j, Session& s) {
  return All({Read(j, "name", s.Name), Read(j, "id", s.Id), Read(j, "backupSpecification", s.BackupSpecification),
              Read(j, "type", s.Type), Read(j, "typeName", s.TypeName), Read(j, "status", s.Status),
              Read(j, "statusName", s.StatusName), Read(j, "backupType", s.BackupType),
              Read(j, "backupTypeName", s.BackupTypeName), Read(j, "startTime", s.StartTime),
              ReadOptional(j, "endTime", s.EndTime)});
}
utils::Status FromJson(const Node& j, DataProtection& d) {
  return All({Read(j, "protectionType", d.ProtectionType), Read(j, "protectionTypeName", d.ProtectionTypeName),
              Read(j, "protectionTime", d.ProtectionTime)});
}
utils::Status FromJson(const Node& j, SessionObject& o) {
  return All({Read(j, "client", o.Client), Read(j, "size", o.Size), Read(j, "dataProtection", o.DataProtection_)});
}
utils::Status FromJson(const Node& j, SessionMessage& m) {
  return All({Read(j, "strings", m.Strings), Read(j, "level", m.Level), Read(j, "time", m.Time)});
}
utils::Status FromJson(const Node& j, VirtualHost& h) {
  return All({Read(j, "name", h.Name), Read(j, "type", h.Type), Read(j, "guid", h.Guid), Read(j, "path", h.Path)});
}
utils::Status FromJson(const Node& j, VirtualHosts& h) { return Read(j, "host", h.Host); }
utils::Status FromJson(const Node& j, VirtualDataCenter& v) {
  return All({Read(j, "name", v.Name), Read(j, "type", v.Type), Read(j, "backupHost", v.BackupHost),
              Read(j, "virtualizationServer", v.VirtualizationServer), Read(j, "virtualHosts", v.VirtualHosts_)});
}
// Only some objects carry a virtualDataCenter; it stays unset for the others, so test it before
// use.
utils::Status FromJson(const Node& j, SpecificationObject& o) {
  return All({Read(j, "name", o.Name), Read(j, "type", o.Type), Read(j, "client", o.Client),
              Read(j, "backupSpecification", o.BackupSpecification),
              ReadOptional(j, "virtualDataCenter", o.VirtualDataCenter_)});
}
utils::Status FromJson(const Node& j, SpecificationObjects& o) { return Read(j, "items", o.Items); }
utils::Status FromJson(const Node& j, Specification& s) {
  return All({Read(j, "type", s.Type), Read(j, "name", s.Name), Read(j, "objects", s.Objects)});
}
utils::Status FromJson(const Node& j, ObjectOperation& o) {
  return All({Read(j, "name", o.Name), Read(j, "type", o.Type), Read(j, "jobType", o.JobType)});
}
// Both lifetimes are seconds counted from the reply; generateAccessToken turns them into points in
// time.
utils::Status FromJson(const Node& j, tokenResponse& t) {
  return All({Read(j, "access_token", t.AccessToken), Read(j, "expires_in", t.ExpiresIn),
              Read(j, "refresh_token", t.RefreshToken), Read(j, "refresh_expires_in", t.RefreshExpiresIn)});
}
// The total tells the page walk in listSessions when to stop, so it is read along with the
// records.
utils::Status FromJson(const Node& j, sessionsResponse& r) {
  return All({Read(j, "sessions", r.Sessions), Read(j, "totalCount", r.TotalCount)});
}
utils::Status FromJson(const Node& j, sessionObjectsResponse& r) {
  return All({Read(j, "objects", r.Objects), Read(j, "totalCount", r.TotalCount)});
}
utils::Status FromJson(const Node& j, sessionMessagesResponse& r) {
  return All({Read(j, "count", r.Count), Read(j, "messages", r.Messages)});
}
utils::Status FromJson(const Node& j, backupSpecificationResponse& r) { return Read(j, "items", r.Items); }
utils::Status FromJson(const Node& j, objectOperationResponse& r) { return Read(j, "items", r.Items); }
// Status decides in runCommand whether cli_output is already the answer or whether Runid must be
// used to fetch it.
utils::Status FromJson(const Node& j, cliBridgeCommandResult& r) {
  return All({Read(j, "cli_output", r.CliOutput), Read(j, "status", r.Status), Read(j, "runid", r.Runid)});
}
utils::Status FromJson(const Node& j, cliBridgeCommandResponse& r) { return Read(j, "result", r.Result); }
utils::Status FromJson(const Node& j, cliBridgeCommandOutput& r) {
  return All({Read(j, "output", r.Output), Read(j, "command", r.Command)});
}
utils::Status FromJson(const Node& j, cliBridgeCommandOutputRunResponse& r) { return Read(j, "output", r.Output); }

namespace {

using Query = std::map<std::string, std::vector<std::string>>;

// Query of one page. The total is asked for explicitly because both page walks are set to stop on
// it.
Query PageQuery(int64_t offset) {
  return {{"includeTotalCount", {"true"}}, {"pageSize", {std::to_string(maxPerPage)}},
          {"pageOffset", {std::to_string(offset)}}};
}

// Tells a session that is gone from a real failure. It relies on request() storing the HTTP status
// in the error.
bool NotFound(const utils::Error& e) { return e.status() == 404; }

}  // namespace

// A session id may contain slashes, as in "2024/05/01-3"; unescaped they would split the name into
// several path segments.
std::string EscapedName(const std::string& sessionName) { return http::QueryEscapeSegment(sessionName); }

// Makes a single attempt. An error here means that no reply came back; a reply with an error
// status is returned as a normal response, and the caller must look at its status.
utils::Result<http::Response> DataProtectorHttpClient::Send() {
  auto req = http::BuildRequest(requestConfig);
  if (!req) return utils::Fail(req.error());
  req->connectTimeout = std::chrono::seconds(60);
  req->timeout = std::chrono::seconds(60);
  // The server is addressed directly, whatever proxy the environment names.
  req->proxyFromEnvironment = false;
  auto res = http::Send(*req);
  if (!res) return utils::Fail(utils::Error(fmt::format("error while sending request: {}", res.error().text()), res.error()));
  return res;
}

// The token source calls back into this object through the captured this, so a client must not be
// moved or copied to another address while the source is in use. Nothing is requested here; the
// login waits until the first tokens.Get().
DataProtectorClient::DataProtectorClient(Config c)
    : config(std::move(c)), tokens([this] { return generateAccessToken(); }, http::Expiry::Before) {}

// The scheme is fixed to https, and path must begin with a slash because none is added after the
// port.
std::string DataProtectorClient::Address(const std::string& path) const {
  return fmt::format("https://{}:{}{}", config.Hostname, Port, path);
}

AccessToken DataProtectorClient::Token() const { return accessToken; }

// Logs in with user name and password and returns the token with its expiry. It sends through
// DataProtectorHttpClient and not through request(), which would ask the token source for a token
// and so end up here again.
utils::Result<http::Token> DataProtectorClient::generateAccessToken() {
  RequestConfig cfg{.Method = "POST", .URL = Address(TokenPath)};
  cfg.Headers = std::map<std::string, std::string>{{"Content-Type", "application/x-www-form-urlencoded"}};
  cfg.Body = std::map<std::string, Json>{{"username", config.Username},
                                         {"password", config.Password},
                                         {"client_id", "dp-gui"},
                                         {"refresh_token", "string"},
                                         {"grant_type", "password"}};
  auto res = DataProtectorHttpClient(cfg).Send();
  if (!res) return utils::Fail(utils::WrapErr(res.error()));
  // The login accepts 200 only, while request() also takes 201. The error names just the status,
  // not the reply's text.
  if (res->status != 200) {
    const int status = static_cast<int>(res->status);
    return utils::Fail(utils::WrapErr(utils::Error::WithStatus(
        fmt::format("request error: {}", http::StatusText(res->status)), status)));
  }
  auto reply = utils::json::Decode<tokenResponse>(res->body);
  // The reply carries the tokens: it is named by status and size, never quoted.
  if (!reply) return utils::Fail(utils::WrapErr(http::TokenReplyError(reply.error(), res->status, res->body.size())));
  // Expiry is set 60 seconds early so that a token is replaced before the server drops it: at now
  // = 1000000 a lifetime of 300 gives 1000240. The additions are checked, so an absurd lifetime
  // becomes an error instead of wrapping round.
  const int64_t now = utils::Now();
  auto expires = utils::CheckedAdd(now, reply->ExpiresIn, "token expiry");
  if (expires) expires = utils::CheckedAdd(*expires, -60, "token expiry");
  if (!expires) return utils::Fail(utils::WrapErr(expires.error()));
  // An overflow here does not fail the login; the refresh expiry is then stored as 0.
  auto refreshExpires = utils::CheckedAdd(now, reply->RefreshExpiresIn, "refresh token expiry");
  if (refreshExpires) refreshExpires = utils::CheckedAdd(*refreshExpires, -60, "refresh token expiry");
  // Written only after the checks that can return, so a failed login leaves the previous values
  // whole. Retried is not touched, which request() depends on.
  accessToken.AccessToken = reply->AccessToken;
  accessToken.ExpiresIn = *expires;
  accessToken.RefreshToken = reply->RefreshToken;
  accessToken.RefreshTokenExpiresIn = refreshExpires.value_or(0);
  return http::Token{accessToken.AccessToken, accessToken.ExpiresIn};
}

// Sends one authorised call and returns the body of a 200 or 201. cfg.URL comes in as a path and
// is made absolute here. The inner loop repeats after transport failures, the outer one only after
// a token renewal. When failedBody is given, it receives the full body of a refused reply and is
// left alone on success and on transport failures.
utils::Result<std::string> DataProtectorClient::request(RequestConfig cfg, std::string* failedBody) {
  const std::string url = Address(cfg.URL);
  cfg.URL = url;
  // A second round happens only after a renewal; it fetches the new token and begins the wait
  // schedule afresh.
  for (;;) {
    auto token = tokens.Get();
    if (!token) return utils::Fail(token.error());
    std::optional<utils::Error> last;
    bool renewed = false;
    // One attempt per entry, each failed one followed by its wait, the last one included. An HTTP
    // reply of whatever status ends the loop, so server errors are not repeated here.
    for (auto wait : requestBackoffSchedule) {
      // Built anew from cfg on each attempt, so the token is not kept in cfg and a renewed one
      // replaces it. Other headers of the caller stay; these three are overwritten.
      auto headers = cfg.Headers.value_or(std::map<std::string, std::string>{});
      headers["Content-Type"] = "application/json";
      headers["Accept"] = "application/json";
      headers["Authorization"] = "Bearer " + *token;
      RequestConfig one = cfg;
      one.Headers = std::move(headers);
      auto res = DataProtectorHttpClient(std::move(one)).Send();
      if (!res) {
        last = res.error();
        utils::Sleep(wait);
        continue;
      }
      // Retried is set before the new login and not cleared by these methods, so a client renews
      // once; a further 401 falls through to the ordinary error below. Without the flag, a server
      // that keeps answering 401 would keep this loop going for ever.
      if (res->status == 401 && !accessToken.Retried) {
        accessToken.Retried = true;
        tokens.Invalidate();
        // Logging in right here returns a failed login at once; otherwise the outer loop picks up
        // the new token.
        if (auto again = tokens.Get(); !again) return utils::Fail(again.error());
        renewed = true;
        break;
      }
      if (res->status == 200 || res->status == 201) return std::move(res->body);
      std::string text = fmt::format("request error: {}\n Status: {}\n URL: {}", utils::CutBody(res->body),
                                     http::StatusText(res->status), http::SafeURL(url));
      // Moved only after the text above has used the body. The error text holds a cut version,
      // while readOutput needs to search all of it.
      if (failedBody) *failedBody = std::move(res->body);
      return utils::Fail(utils::Error::WithStatus(std::move(text), static_cast<int>(res->status)));
    }
    // Reached without a renewal only when every attempt failed in transport, so last is set,
    // provided that the schedule has at least one entry.
    if (!renewed) return utils::Fail(*last);
  }
}

utils::Status DataProtectorClient::CleanWorkspace() {
  RequestConfig cfg{.Method = "POST", .URL = CleanWorkspacePath};
  cfg.Body = std::map<std::string, Json>{};
  auto body = request(cfg);
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  return utils::Ok();
}

// Reads backup specifications and object operations with one request each, without paging, and
// returns them side by side in that order. If either fails, neither list is returned.
utils::Result<std::pair<std::vector<Specification>, std::vector<ObjectOperation>>> DataProtectorClient::GetPolicies() {
  auto specs = request({.Method = "GET", .URL = BackupSpecPath});
  if (!specs) return utils::Fail(specs.error());
  auto specList = utils::json::Decode<backupSpecificationResponse>(*specs);
  if (!specList) return utils::Fail(specList.error());
  auto ops = request({.Method = "GET", .URL = ObjectOpsPath});
  if (!ops) return utils::Fail(ops.error());
  auto opList = utils::json::Decode<objectOperationResponse>(*ops);
  if (!opList) return utils::Fail(opList.error());
  return std::pair{std::move(specList->Items), std::move(opList->Items)};
}

// Gathers the sessions of the given types in the window. The filter goes in the body and the
// position in the query, so both are sent again for each page. An error on a later page discards
// what was gathered before it.
utils::Result<std::vector<Session>> DataProtectorClient::listSessions(const std::vector<std::string>& typeNames,
                                                                     const std::string& start,
                                                                     const std::string& end) {
  std::vector<Session> out;
  http::paging::Options o{.style = http::paging::Style::Offset, .limit = maxPerPage, .stopOnEmpty = false,
                          .stopOnTotal = true, .what = SessionsPath};
  auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    RequestConfig cfg{.Method = "POST", .URL = SessionsPath, .QueryParams = PageQuery(at.offset)};
    cfg.Body = std::map<std::string, Json>{{"typeName", Json(typeNames)}, {"fromTime", start}, {"toTime", end}};
    auto body = request(cfg);
    if (!body) return utils::Fail(body.error());
    auto page = utils::json::Decode<sessionsResponse>(*body);
    if (!page) return utils::Fail(page.error());
    const size_t n = page->Sessions.size();
    for (auto& s : page->Sessions) out.push_back(std::move(s));
    // count is what this page held and total what the server reports overall; the walk needs both
    // to know whether more is to come.
    return http::paging::Page{.count = n, .total = page->TotalCount};
  });
  if (!st) return utils::Fail(st.error());
  return out;
}

// Every kind of session except restores, which GetRestoreSessions reads apart with the same
// window.
utils::Result<std::vector<Session>> DataProtectorClient::GetSessions(const std::string& start, const std::string& end) {
  return listSessions({"BACKUP", "COPY", "VERIFICATION", "REPLICATION"}, start, end);
}

utils::Result<std::vector<Session>> DataProtectorClient::GetRestoreSessions(const std::string& start,
                                                                           const std::string& end) {
  return listSessions({"RESTORE"}, start, end);
}

// A session that no longer exists comes back as a default Session without an error, so callers
// must look at its fields before using it. A reply that cannot be decoded is an error that carries
// the body as debug data.
utils::Result<Session> DataProtectorClient::GetSession(const std::string& sessionName) {
  auto body = request({.Method = "GET", .URL = std::string(SessionsPath) + "/" + EscapedName(sessionName)});
  if (!body) {
    if (NotFound(body.error())) return Session{};
    return utils::Fail(utils::WrapErr(body.error()));
  }
  auto s = utils::json::Decode<Session>(*body);
  if (!s) return utils::Fail(utils::WrapErrWithDebug(s.error(), *body));
  return s;
}

utils::Result<std::vector<SessionObject>> DataProtectorClient::GetSessionObjects(const std::string& sessionName) {
  std::vector<SessionObject> out;
  const std::string path = std::string(SessionsPath) + "/" + EscapedName(sessionName) + "/objects";
  http::paging::Options o{.style = http::paging::Style::Offset, .limit = maxPerPage, .stopOnEmpty = false,
                          .stopOnTotal = true, .what = path};
  auto st = http::paging::Walk(o, [&](const http::paging::Position& at) -> utils::Result<http::paging::Page> {
    auto body = request({.Method = "GET", .URL = path, .QueryParams = PageQuery(at.offset)});
    if (!body) {
      // Gone while being read: what was gathered stands.
      if (NotFound(body.error())) return http::paging::Page{.count = 0, .total = 0};
      return utils::Fail(utils::WrapErr(body.error()));
    }
    auto page = utils::json::Decode<sessionObjectsResponse>(*body);
    if (!page) return utils::Fail(utils::WrapErrWithDebug(page.error(), *body));
    const size_t n = page->Objects.size();
    for (auto& x : page->Objects) out.push_back(std::move(x));
    return http::paging::Page{.count = n, .total = page->TotalCount};
  });
  if (!st) return utils::Fail(st.error());
  return out;
}

// Not paged: one request brings the messages. Without a level the filter is left out of the query
// altogether, and a missing session gives an empty list.
utils::Result<std::vector<SessionMessage>> DataProtectorClient::GetSessionMessages(
    const std::string& sessionName, const std::optional<std::string>& level) {
  Query q{{"retainFormatting", {"true"}}};
  if (level) q["level"] = {*level};
  auto body = request({.Method = "GET", .URL = "/idb/sessions/" + EscapedName(sessionName) + "/messages",
                       .QueryParams = q});
  if (!body) {
    if (NotFound(body.error())) return std::vector<SessionMessage>{};
    return utils::Fail(utils::WrapErr(body.error()));
  }
  auto reply = utils::json::Decode<sessionMessagesResponse>(*body);
  if (!reply) return utils::Fail(utils::WrapErrWithDebug(reply.error(), *body));
  return std::move(reply->Messages);
}

// Starts a command on the bridge. The status "complete" means that the output is already in this
// reply; any other status leads to a one-second pause and then to polling by run id.
utils::Result<std::vector<std::string>> DataProtectorClient::runCommand(const std::string& name,
                                                                       const std::string& options) {
  RequestConfig cfg{.Method = "POST", .URL = CommandPath};
  cfg.Body = std::map<std::string, Json>{{"name", name}, {"options", options}, {"wait", 5000}};
  auto body = request(cfg);
  if (!body) return utils::Fail(utils::WrapErr(body.error()));
  auto reply = utils::json::Decode<cliBridgeCommandResponse>(*body);
  if (!reply) return utils::Fail(reply.error());
  if (reply->Result.Status == "complete") return std::move(reply->Result.CliOutput);
  utils::Sleep(std::chrono::seconds(1));
  return readOutput(reply->Result.Runid);
}

// Polls for the output of a run, at most six reads with a second between them, so up to five
// waits. An output still pending after the sixth read, or a request that fails for another reason,
// gives an empty list and no error; only a reply that cannot be decoded is returned as one.
utils::Result<std::vector<std::string>> DataProtectorClient::readOutput(const std::string& runId) {
  constexpr int kMaxReads = 6;
  for (int read = 1;; ++read) {
    // Declared inside the loop so that the text of an earlier reply cannot decide about a later
    // read.
    std::string failedBody;
    auto body = request({.Method = "GET", .URL = OutputPath, .QueryParams = Query{{"runId", {runId}}}}, &failedBody);
    if (body) {
      auto reply = utils::json::Decode<cliBridgeCommandOutputRunResponse>(*body);
      if (!reply) return utils::Fail(utils::WrapErrWithDebug(reply.error(), *body));
      return std::move(reply->Output.Output);
    }
    // Only an output not written yet is waited for: the bridge answers 500, or names the missing file.
    const auto status = body.error().status();
    // An error without an HTTP status is not pending: request() has by then been through its own
    // schedule of attempts.
    const bool pending =
        status && (*status == 500 || failedBody.find("Output file not Found") != std::string::npos);
    // Tested before the sleep, so the sixth read is not followed by a useless wait.
    if (!pending || read >= kMaxReads) return std::vector<std::string>{};
    utils::Sleep(std::chrono::seconds(1));
  }
}

// Asks omnidb for the details of one session and returns the output lines undigested.
utils::Result<std::vector<std::string>> DataProtectorClient::GetSessionObjectsFromCommand(
    const std::string& sessionName) {
  // The bridge takes the options as one command-line text: a name with a blank, a quote or any character that a
  // session id never holds could add options of its own, so only the id characters pass.
  const bool plain = !sessionName.empty() && std::all_of(sessionName.begin(), sessionName.end(), [](unsigned char c) {
    // "2024/05/01-3" passes, while "a b" and an empty name do not. The parameter is unsigned char
    // because isalnum is undefined for negative values, which bytes above 127 can be as plain
    // char.
    return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == ':';
  });
  // Returned before any request is made, so a refused name leaves no trace on the server.
  if (!plain) return utils::Failf("session name \"{}\" is not a session id: not passed to the command bridge", sessionName);
  return runCommand("omnidb", "-session " + sessionName + " -detail");
}

}  // namespace dataProtectorV10
