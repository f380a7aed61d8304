/*
 * Sends single HTTP exchanges through libcurl and supplies the encoders for query strings, path
 * segments, header names and multipart bodies that requests are built from. Send checks the method
 * and headers, turns the headers into a curl_slist, resets the calling thread's easy handle, sets
 * the options afresh and performs the transfer, while callbacks fill the Response or stream a file
 * body. The easy handle and the header lines are kept in a thread_local ThreadHandle, so
 * connections are reused within a thread and are not shared between threads. A failed transfer
 * drops that handle, and the error carries a redacted address and a kind that tells timeouts,
 * transport faults and other causes apart.
 */
#include "http/client.h"

#include "utils/codes.h"

#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "utils/crypto.h"
#include "variables/variables.h"

namespace http {

namespace {

// ASCII letters and digits, as std::isalnum reads them in the C locale the agent runs in, without its call.
bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The token alphabet of HTTP methods and header names. Space, colon, control bytes and bytes from
// 0x80 up are refused, so an accepted name cannot end its line or run into the value.
bool IsTokenByte(unsigned char c) {
  if (IsAsciiAlnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsUnreserved(unsigned char c) { return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// The byte must arrive unsigned: 0xE9 gives indexes 14 and 9, hence "%E9", while a negative char
// would index outside the table.
void AppendPercent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

bool EqualsFold(std::string_view a, std::string_view b) { return utils::EqualFoldASCII(a, b); }

bool HasHeader(const HeaderList& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (EqualsFold(k, name)) return true;
  return false;
}

// "POST" -> "Post", as the operation word of an exchange error.
std::string OpWord(std::string_view method) {
  std::string op(method);
  // Starts at 1, so the first letter keeps its case and an empty method passes through. Send words
  // its error for a refused method with this too.
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// A password in the URL's user part never reaches a message.
std::string RedactURL(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t authStart = scheme + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string::npos) authEnd = url.size();
  auto at = url.rfind('@', authEnd);
  if (at == std::string::npos || at < authStart) return url;
  auto colon = url.find(':', authStart);
  // A first colon behind the '@' belongs to the port, so there is no password to hide.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsFold(s.substr(0, prefix.size()), prefix);
}

// Codes not listed count as Transport. That includes the abort that ReadFileBody causes, which
// Send afterwards turns into Other.
utils::ErrorKind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return utils::ErrorKind::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_TOO_MANY_REDIRECTS:
      return utils::ErrorKind::Other;
    default:
      return utils::ErrorKind::Transport;
  }
}

// Threads that send their first request together wait here until the one initialisation has
// finished, before any of them makes a handle.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning less than the full count would make libcurl fail the transfer.
size_t WriteBody(char* ptr, size_t size, size_t n, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * n);
  return size * n;
}

// libcurl passes one complete header line per call, without a terminating NUL, including the
// status line and the closing blank line. The blank one is empty after trimming and matches
// neither branch; a line that starts with a space or tab is skipped as well.
size_t WriteHeader(char* ptr, size_t size, size_t n, void* userdata) {
  auto* headers = static_cast<HeaderList*>(userdata);
  std::string_view line(ptr, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new reply (after a redirect or an interim 1xx) replaces the previous one's headers
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0 && line[0] != ' ' &&
                                          line[0] != '\t') {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated names stay separate entries in order of arrival, which HeaderValues relies on.
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

std::string NoProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = v;
      break;
    }
  }
  // libcurl takes "*" as "every host" only when it stands alone, so nothing may be appended to it.
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  return list + "localhost,127.0.0.1,::1";
}

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Presents head, file and tail as one stream, with pos as the offset into the whole. With a head
// of 100 bytes, a file of 1000 and a tail of 20, Total is 1120 and pos 1105 is byte 5 of the tail.
// The FileBody is borrowed and must outlive the transfer; Total must not be called while body is
// null.
struct FileBodyReader {
  const FileBody* body;
  uint64_t pos = 0;
  int readErrno = 0;  // set when the file could not be read
  bool shortFile = false;
  uint64_t Total() const { return body->head.size() + body->size + body->tail.size(); }
};

size_t ReadFileBody(char* buf, size_t size, size_t n, void* userdata) {
  auto* r = static_cast<FileBodyReader*>(userdata);
  const FileBody& b = *r->body;
  size_t room = size * n, written = 0;
  // Each pass copies from one section, so a single call can cross from head to file to tail. Once
  // pos reaches Total the function returns 0, which tells libcurl that the body is complete.
  while (room > 0 && r->pos < r->Total()) {
    const uint64_t headEnd = b.head.size(), fileEnd = headEnd + b.size;
    size_t step = 0;
    if (r->pos < headEnd) {
      step = std::min<uint64_t>(room, headEnd - r->pos);
      std::memcpy(buf + written, b.head.data() + r->pos, step);
    } else if (r->pos < fileEnd) {
      const size_t want = std::min<uint64_t>(room, fileEnd - r->pos);
      ssize_t got;
      // pread takes its offset from pos and leaves the descriptor's own position alone, so a
      // rewind needs no lseek. It may return fewer bytes than wanted; the outer loop then asks for
      // the rest.
      do got = ::pread(b.fd, buf + written, want, static_cast<off_t>(r->pos - headEnd));
      while (got < 0 && errno == EINTR);
      if (got < 0) r->readErrno = errno;
      // End of file before b.size bytes: the length has already been announced to the server, so
      // the transfer is aborted rather than ended early.
      if (got == 0) r->shortFile = true;
      if (got <= 0) return CURL_READFUNC_ABORT;
      step = static_cast<size_t>(got);
    } else {
      step = std::min<uint64_t>(room, r->Total() - r->pos);
      std::memcpy(buf + written, b.tail.data() + (r->pos - fileEnd), step);
    }
    r->pos += step;
    written += step;
    room -= step;
  }
  return written;
}

// A redirect that keeps the body, or a re-sent request, starts the body again.
int SeekFileBody(void* userdata, curl_off_t offset, int origin) {
  auto* r = static_cast<FileBodyReader*>(userdata);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > r->Total()) return CURL_SEEKFUNC_FAIL;
  // Moving pos is enough, as no other position is kept. An offset equal to Total is accepted and
  // makes the next read return 0.
  r->pos = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// The calling thread's handle. Sends on one thread never overlap, so the handle needs no lock.
struct ThreadHandle {
  CURL* easy = nullptr;
  // The header lines of the last exchange and the headers they were made from: an importer sends the same few
  // headers with every request, and the lines depend on nothing else.
  HeaderList sentHeaders;
  // Owned here because libcurl keeps only the pointer given to CURLOPT_HTTPHEADER; the list must
  // stay alive until the transfer is over.
  curl_slist* headerLines = nullptr;
  bool linesReusable = false;
  ~ThreadHandle() { Drop(); }
  // The easy handle goes before the list it may still point to. A second call does no harm, since
  // both pointers are null by then.
  void Drop() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    ForgetHeaders();
  }
  void ForgetHeaders() {
    curl_slist_free_all(headerLines);
    headerLines = nullptr;
    linesReusable = false;
    sentHeaders.clear();
  }
  // Reset keeps the connections, TLS sessions, DNS cache and CA store; every option goes back to its default.
  CURL* Take() {
    // If curl_easy_init fails, easy stays null and the next Take tries again.
    if (easy) curl_easy_reset(easy);
    else easy = curl_easy_init();
    return easy;
  }
};

ThreadHandle& Handle() {
  thread_local ThreadHandle handle;
  return handle;
}

}  // namespace

// Affects the calling thread alone. Its cached header lines go too, so its next Send makes a new
// handle and builds them again.
void ForgetConnections() { Handle().Drop(); }

// The first match wins, ignoring case. A missing header and an empty one look the same to the
// caller.
std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsFold(k, name)) return v;
  return "";
}

std::vector<std::string> Response::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (EqualsFold(k, name)) out.push_back(v);
  return out;
}

std::string SafeURL(const std::string& url) { return RedactURL(url.substr(0, url.find_first_of("?#"))); }

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!IsTokenByte(c)) return false;
  return true;
}

// Upper-cases the first letter and each letter after a hyphen and lowers the rest: "content-TYPE"
// becomes "Content-Type". A key that is not a valid header name comes back unchanged.
std::string CanonicalHeaderKey(std::string_view key) {
  if (!ValidHeaderName(key)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (upper && u >= 'a' && u <= 'z') c = static_cast<char>(u - 'a' + 'A');
    else if (!upper && u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// Form encoding, byte by byte: "a b&c" becomes "a+b%26c", and a UTF-8 character becomes one escape
// for each of its bytes.
std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else AppendPercent(out, c);
  }
  return out;
}

std::string QueryEscapeSegment(std::string_view s) {
  // Dots are unreserved, so QueryEscape would leave these two as they are, and in a path they mean
  // the current and the parent directory.
  if (s == "." || s == "..") return s == "." ? "%2E" : "%2E%2E";
  return QueryEscape(s);
}

// Unlike QueryEscape, a space becomes "%20", because '+' in a path is a literal plus. A '/'
// becomes "%2F", so the text stays one segment.
std::string PathSegmentEscape(std::string_view s) {
  std::string out;
  if (s == "." || s == "..") {
    for (size_t i = 0; i < s.size(); ++i) out += "%2E";
    return out;
  }
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) out += static_cast<char>(c);
    else AppendPercent(out, c);
  }
  return out;
}

// The map yields its keys in sorted order, so equal parameters give equal strings: b with 1 and 2
// plus a with "x y" gives "a=x+y&b=1&b=2". A key without values adds nothing; an empty value gives
// "k=".
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& params) {
  std::string out;
  for (const auto& [k, values] : params) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(k);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

utils::Result<MultipartBody> BuildMultipart(const std::vector<MultipartPart>& parts, std::string boundary) {
  // 30 random bytes make 60 hex digits, within the 70 characters a boundary may have. A boundary
  // passed in is used as it stands, so it must not occur in the content of a part.
  if (boundary.empty()) {
    auto random = utils::crypto::RandomBytes(30);
    if (!random) return utils::Fail(random.error());
    boundary = utils::crypto::Hex(*random);
  }
  // Quotes and backslashes escaped; line breaks encoded so a name can never start a header of its own.
  auto quote = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') { out += '\\'; out += c; }
      else if (c == '\r') out += "%0D";
      else if (c == '\n') out += "%0A";
      else out += c;
    }
    return out;
  };
  MultipartBody mb;
  mb.contentType = "multipart/form-data; boundary=" + boundary;
  size_t total = 0;
  // 200 is a rough allowance for the delimiter and headers of a part. It only sizes the
  // reservation; longer names just make the string grow.
  for (const auto& p : parts) total += p.content.size() + 200;
  mb.body.reserve(total);
  for (const auto& p : parts) {
    mb.body += "--" + boundary + "\r\n";
    mb.body += "Content-Disposition: form-data; name=\"" + quote(p.name) + "\"";
    if (p.filename) {
      mb.body += "; filename=\"" + quote(*p.filename) + "\"\r\n";
      mb.body += "Content-Type: " + (p.contentType.empty() ? std::string("application/octet-stream") : p.contentType);
    }
    // Ends the last header line, whichever branch wrote it, and adds the blank line that separates
    // headers from content.
    mb.body += "\r\n\r\n";
    mb.body += p.content;
    // This line break belongs to the delimiter that follows, not to the content, so the content
    // keeps its exact bytes.
    mb.body += "\r\n";
  }
  mb.body += "--" + boundary + "--\r\n";
  return mb;
}

utils::Result<Response> Send(const Request& req) {
  GlobalInit();
  // The shown address is made only for an error: a success needs none.
  auto fail = [&](std::string detail, utils::ErrorKind kind) {
    return utils::Fail(utils::Error(fmt::format("{} \"{}\": {}", OpWord(req.method), SafeURL(req.url), detail), kind));
  };

  if (!ValidHeaderName(req.method)) return fail(fmt::format("invalid method \"{}\"", req.method), utils::ErrorKind::Other);
  ThreadHandle& handle = Handle();
  // Kept lines were checked when they were made, so equal headers skip both the validation and the
  // building.
  if (!handle.headerLines || !handle.linesReusable || req.headers != handle.sentHeaders) {
    Slist headers(nullptr, &curl_slist_free_all);
    auto add = [&](const std::string& line) -> bool {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return false;
      // next is the head of the same list, so the pointer must be released first; reset alone
      // would free the list it is about to hold.
      headers.release();
      headers.reset(next);
      return true;
    };
    for (const auto& [name, value] : req.headers) {
      if (!ValidHeaderName(name)) return fail(fmt::format("invalid header field name \"{}\"", name), utils::ErrorKind::Other);
      // The value is left out of the message: it may be a credential.
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail(fmt::format("invalid header field value for \"{}\"", name), utils::ErrorKind::Other);
      // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove the
      // header instead.
      if (!add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory", utils::ErrorKind::Other);
    }
    // Only the caller's headers go out: drop libcurl's defaults.
    bool whole = true;
    // A name with nothing after its colon keeps libcurl from adding that header itself. Otherwise
    // a body could go out labelled as a URL-encoded form, or a large one wait for an interim 100
    // reply. add stands left of && so that it still runs after an earlier failure.
    if (!HasHeader(req.headers, "Accept")) whole = add("Accept:") && whole;
    if (!HasHeader(req.headers, "Content-Type")) whole = add("Content-Type:") && whole;
    whole = add("Expect:") && whole;
    // The easy handle may still hold the old list's address at this point; Take resets it before
    // the handle is used again.
    handle.ForgetHeaders();
    handle.headerLines = headers.release();
    // Lines short of one (memory ran out) serve this exchange only.
    handle.linesReusable = whole;
    if (whole) handle.sentHeaders = req.headers;
  }

  CURL* c = handle.Take();
  if (!c) return fail("cannot create a transfer", utils::ErrorKind::Other);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response res;
  FileBodyReader reader{req.fileBody ? &*req.fileBody : nullptr};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Without this libcurl may time out name lookups with a signal, which does not work reliably in
  // a process with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // An exchange begun over https may only be redirected to https; one begun over http may go to
  // either. A refused redirect ends as CURLE_UNSUPPORTED_PROTOCOL, which the error path below
  // explains in its message.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, StartsWithFold(req.url, "https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string& ca = !req.caFile.empty() ? req.caFile : variables::TestCAFile;
  // A file given here replaces libcurl's default CA bundle; with none, the default stays in force.
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  // libcurl takes 0 as "no bound": a product that stops mid-reply would hold the run for ever.
  std::chrono::milliseconds connectTimeout = req.connectTimeout,
                            timeout = req.timeout.count() > 0 ? req.timeout : DefaultExchangeTimeout;
  // A connect timeout of 0 means libcurl's own default, so the cap replaces it instead of being
  // compared with it. With a cap of 2000 ms, a connect timeout of 0 becomes 2000, 500 stays 500,
  // and a total of 5000 becomes 2000.
  if (TestTimeoutCap.count() > 0) {
    connectTimeout = connectTimeout.count() > 0 ? std::min(connectTimeout, TestTimeoutCap) : TestTimeoutCap;
    timeout = std::min(timeout, TestTimeoutCap);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!req.reuseConnection) {
    // Never on a kept connection, so libcurl never re-sends it on a fresh one; closed afterwards.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  std::string noProxy;
  if (req.proxyFromEnvironment) {
    noProxy = NoProxyList();
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  // gzip only: every server takes it, and brotli costs a server far more to make than it saves on the wire.
  if (!HasHeader(req.headers, "Accept-Encoding")) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");

  if (req.body) {
    // The explicit size lets the body contain NUL bytes. libcurl does not copy the data, so
    // req.body must stay unchanged until the transfer ends. If a request has both kinds of body,
    // this one is sent.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    // POST is implied by the body; naming it explicitly would keep POST across a 303 redirect.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.fileBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // A known size makes libcurl announce a Content-Length instead of sending the body in chunks.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader.Total()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadFileBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &SeekFileBody);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Set as an option, not as a custom method word, because libcurl would otherwise wait for the
    // body that a HEAD reply announces but does not carry.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    // A POST without a body must still set its fields, or libcurl would try to read a body from
    // standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle.headerLines);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &res.headers);

  CURLcode code = curl_easy_perform(c);
  // The handle points at this call's buffers; a failed exchange may leave its connection half-used.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    // The cached header lines go with the handle, so the next Send on this thread builds both
    // anew.
    handle.Drop();
    utils::ErrorKind kind = KindOf(code);
    if (reader.readErrno || reader.shortFile) {  // a local fault, not the network's
      detail = reader.readErrno ? fmt::format("reading the body: {}", std::strerror(reader.readErrno))
                                : "reading the body: the file is shorter than announced";
      kind = utils::ErrorKind::Other;
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL && StartsWithFold(req.url, "https:"))
      detail = "refused redirect away from https: " + detail;
    return fail(detail, kind);
  }
  // A status such as 404 or 500 also arrives here as a success, so callers must check it
  // themselves. After redirects it is the status of the last reply.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

}  // namespace http
