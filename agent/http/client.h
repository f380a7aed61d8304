#pragma once
// The agent's one HTTP exchange over libcurl. Everything that talks HTTP (the central-server link, the REST call
// routine, the importers' own clients) goes through Send, so time-outs, certificate checks, redirect rules and
// header framing are decided in one place.
//
//   http::Request req{.method = "GET", .url = "https://host/api/items"};
//   req.headers.push_back({"Accept", "application/json"});
//   auto res = http::Send(req);
//   if (!res) return utils::Fail(res.error());   // kind Transport or Timeout when no reply arrived
//   if (res->status != 200) ...
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace http {

// Header lines in the order they are sent; a name may appear more than once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A body read from an open file while it is sent, between bytes held in memory (a multipart frame around a
// file): a large upload never sits in memory whole.
struct FileBody {
  std::string head{};
  int fd = -1;            // read with pread from offset 0; the caller keeps it open and closes it
  uint64_t size = 0;      // bytes of the file sent; a file that has fewer fails the exchange
  std::string tail{};
};

inline constexpr std::chrono::milliseconds DefaultExchangeTimeout{std::chrono::seconds(60)};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given (names are not rewritten). The wrapper adds only framing headers (Host,
  // Content-Length, Accept-Encoding); libcurl's own defaults (Accept, a form Content-Type, Expect) are suppressed.
  HeaderList headers{};
  std::optional<std::string> body{};  // none: no body is sent
  std::optional<FileBody> fileBody{};  // used when body is none
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // Whole exchange: connecting, sending, waiting and reading the reply body. Every exchange has a bound: zero or
  // less means DefaultExchangeTimeout.
  std::chrono::milliseconds timeout{DefaultExchangeTimeout};
  bool followRedirects = true;  // at most 10; never from https to http
  bool proxyFromEnvironment = false;  // honour http_proxy / https_proxy / no_proxy (loopback is always direct)
  // CA bundle to verify against; empty means the system store (or variables::TestCAFile when set). Certificate
  // and host-name verification are always on.
  std::string caFile{};
  // Keep-alive, asked for per call: the exchange may go out on a connection an earlier exchange of this thread left
  // open, and the connection stays open afterwards. libcurl re-sends a request once on a fresh connection when a
  // reused one dies before any reply byte, so only reads whose callers accept that one re-send ask for it; every
  // other call gets a connection of its own, closed afterwards, and goes out exactly once. The TLS session and
  // the CA store read are reused either way.
  bool reuseConnection = false;
};

struct Response {
  long status = 0;
  HeaderList headers;  // of the final reply, names as the server wrote them
  std::string body;

  // First value of a header, names compared without regard to letter case; "" when absent.
  std::string Header(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

// The longest any exchange may take to connect and to finish (0: as each request asks). Only the agent's test
// build sets it, so a product that stalls fails within a test's time; the shipped agent leaves it at 0.
inline std::chrono::milliseconds TestTimeoutCap{0};

// One exchange. Failures before any reply: ErrorKind::Timeout when a time-out ran out, ErrorKind::Transport for
// connection, name lookup, TLS and reset failures, ErrorKind::Other for a request that cannot be sent at all
// (bad URL, unsupported scheme, refused redirect, invalid header). The reply's status is never an error here.
// Each thread keeps one transfer handle (its open connections, TLS sessions, name lookups and CA store read)
// between exchanges; every option is set afresh for each exchange, and a handle whose exchange failed is dropped.
utils::Result<Response> Send(const Request& req);

// Closes the calling thread's kept connections and drops its handle (the next Send starts afresh).
void ForgetConnections();

// "content-type" -> "Content-Type": first letter and every letter after '-' upper case, others lower case.
// A name with a byte that is not allowed in a header name comes back unchanged.
std::string CanonicalHeaderKey(std::string_view key);
bool ValidHeaderName(std::string_view name);

// The address as error texts show it: no query or fragment (they may carry tokens), a password as "xxxxx".
std::string SafeURL(const std::string& url);

// Percent-encoding for a URL query: unreserved bytes stay, a blank becomes '+', all else %XX.
std::string QueryEscape(std::string_view s);
// A name placed in a path in the query form (blank as '+', '/' as %2F), for products that expect it there; the
// dot segments "." and ".." are encoded too, so a name can never climb out of its place in a path.
std::string QueryEscapeSegment(std::string_view s);
// Percent-encoding of one path segment: only unreserved bytes stay (so '/', '?', '#' and '%' are encoded), and
// the dot segments "." and ".." are encoded too, so an identifier can never climb out of its place in a path.
std::string PathSegmentEscape(std::string_view s);
// key=value pairs with keys ascending, the values of one key in list order, joined by '&'.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& params);

// A multipart/form-data body built in memory.
struct MultipartPart {
  std::string name{};
  std::string content{};
  std::optional<std::string> filename{};  // set: a file part
  std::string contentType{};            // file parts; "application/octet-stream" when empty
};
struct MultipartBody {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string body;
};
// boundary empty: a random one. Fails only when no random bytes can be had.
utils::Result<MultipartBody> BuildMultipart(const std::vector<MultipartPart>& parts, std::string boundary = "");

}  // namespace http
