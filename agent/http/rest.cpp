#include "http/rest.h"

#include <curl/curl.h>

#include <limits>

#include <fmt/format.h>

#include "utils/times.h"

namespace http {

namespace {

utils::Status ValidateURL(const std::string& url) {
  // An importer sends to a few addresses over and over: the last one found valid on this thread is not parsed
  // again.
  thread_local std::string lastValid;
  if (!lastValid.empty() && url == lastValid) return utils::Ok();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return utils::Failf("error while creating url: out of memory");
  // Blanks are taken where a URL may hold them (path, query); EscapeBlanks sends them as %20.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK)
    return utils::Failf("error while creating url: parse \"{}\": {}", SafeURL(url), curl_url_strerror(rc));
  lastValid = url;
  return utils::Ok();
}

// A blank is not allowed on the wire; the request line carries it escaped.
std::string EscapeBlanks(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ') out += "%20";
    else out += c;
  }
  return out;
}

std::string TextForm(const utils::json::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return utils::json::Compact(v);
}

}  // namespace

std::chrono::milliseconds RetryWait(int attempt, std::chrono::nanoseconds waitMin, std::chrono::nanoseconds waitMax) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  int64_t base = waitMin.count() == 0 ? 500 : duration_cast<milliseconds>(waitMin).count();
  int64_t cap = duration_cast<milliseconds>(waitMax).count();
  int64_t wait;
  if (base <= 0) wait = 0;
  else if (attempt >= 62 || base > (std::numeric_limits<int64_t>::max() >> attempt)) wait = std::numeric_limits<int64_t>::max();
  else wait = base << attempt;
  if (cap > 0 && wait > cap) wait = cap;
  return milliseconds(wait);
}

utils::Result<Request> BuildRequest(const RequestConfig& cfg) {
  Request req;
  req.method = cfg.Method;
  req.reuseConnection = cfg.ReuseConnection;

  if (cfg.Headers) {
    for (const auto& [k, v] : *cfg.Headers) {
      std::string name = CanonicalHeaderKey(k);
      if (!ValidHeaderName(name)) return utils::Failf("error while creating request: invalid header field name \"{}\"", k);
      if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return utils::Failf("error while creating request: invalid header field value for \"{}\"", name);
      req.headers.emplace_back(std::move(name), v);
    }
  }
  bool form = false;
  if (cfg.Headers) {
    auto it = cfg.Headers->find("Content-Type");
    form = it != cfg.Headers->end() && it->second == "application/x-www-form-urlencoded";
  }

  if (auto st = ValidateURL(cfg.URL); !st) return utils::Fail(st.error());
  std::string url = EscapeBlanks(cfg.URL);
  if (cfg.QueryParams) {
    std::string fragment;
    if (auto hash = url.find('#'); hash != std::string::npos) {
      fragment = url.substr(hash);
      url.resize(hash);
    }
    std::string base = url, query;
    if (auto q = url.find('?'); q != std::string::npos) {
      base = url.substr(0, q);
      query = url.substr(q + 1);
    }
    std::string encoded = EncodeQuery(*cfg.QueryParams);
    query = query.empty() ? encoded : query + "&" + encoded;
    url = base + (query.empty() ? "" : "?" + query) + fragment;
  }
  req.url = url;

  if (cfg.Body) {
    if (form) {
      std::map<std::string, std::vector<std::string>> fields;
      for (const auto& [k, v] : *cfg.Body) fields[k].push_back(TextForm(v));
      req.body = EncodeQuery(fields);
    } else {
      try {
        utils::json::Json obj = utils::json::Json::object();
        for (const auto& [k, v] : *cfg.Body) obj[k] = v;
        req.body = utils::json::Compact(obj);
      } catch (const std::exception& e) {
        return utils::Failf("error while creating body: error while parsing body: {}", e.what());
      }
    }
  }
  return req;
}

utils::Result<Response> HttpClient::Do() {
  const RequestConfig& cfg = requestConfig;
  auto req = BuildRequest(cfg);
  if (!req) return utils::Fail(req.error());
  req->connectTimeout = attemptTimeout_;
  req->timeout = attemptTimeout_;
  req->proxyFromEnvironment = false;  // product calls connect directly

  auto what = [&] { return cfg.Method + " " + SafeURL(cfg.URL); };  // for errors only
  if (cfg.Retries < 0) return utils::Failf("error while sending request: {}. Error: no attempt made (negative retry count {})", what(), cfg.Retries);
  for (int k = 0;; ++k) {
    auto res = Send(*req);
    if (res) return res;
    const utils::Error& err = res.error();
    bool transport = err.kind() == utils::ErrorKind::Transport || err.kind() == utils::ErrorKind::Timeout;
    if (!transport || k >= cfg.Retries)
      return utils::Fail(utils::Error(fmt::format("error while sending request: {}. Error: {}", what(), err.text()), err));
    utils::Sleep(RetryWait(k, cfg.RetryWaitMin, cfg.RetryWaitMax));
  }
}

std::unique_ptr<HttpClientInterface> GetHttpClient(RequestConfig requestConfig) {
  return std::make_unique<HttpClient>(std::move(requestConfig));
}

}  // namespace http
