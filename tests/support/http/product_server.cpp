/*
 * Serves canned replies over HTTPS to whatever request comes in and records each one. All HTTP
 * methods registered here lead to Handle, which asks the guard, then searches body, parameter,
 * exact-query, partial-query and any-query routes until one yields a reply. Routes, records and
 * counters are shared under mu_, which is released while the guard runs, while a delay passes and
 * while a reply is sent. Stalled replies watch the separate stopping_ flag, which they co-own.
 */
#include "support/http/product_server.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>

#include "support/support.h"
#include "utils/codes.h"

namespace testsupport {

namespace {

bool EqualsFold(const std::string& a, const std::string& b) { return utils::EqualFoldASCII(a, b); }

// Builds "GET /api/jobs?page=2", for example. With an empty query the key ends in '?', and that is
// the entry Handle falls back on for any query.
std::string Key(const std::string& method, const std::string& path, const std::string& query) {
  return method + " " + path + "?" + SortedQuery(query);
}

std::vector<std::string> Pairs(const std::string& rawQuery);

bool IsPseudoHeader(const std::string& k) {
  return k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT";
}

}  // namespace

namespace {
// Splits the normalised query, so "b=2&a=1" gives {"a=1", "b=2"}. The sorted result is what
// std::includes in Handle depends on.
std::vector<std::string> Pairs(const std::string& rawQuery) {
  std::vector<std::string> out;
  std::string sorted = SortedQuery(rawQuery);
  size_t start = 0;
  while (start < sorted.size()) {
    size_t amp = sorted.find('&', start);
    if (amp == std::string::npos) amp = sorted.size();
    out.push_back(sorted.substr(start, amp - start));
    start = amp + 1;
  }
  return out;
}
}  // namespace

// Drops empty pieces but keeps duplicates: "b=2&&a=1" becomes "a=1&b=2". Nothing is decoded, so
// "%20" and "+" remain different.
std::string SortedQuery(const std::string& rawQuery) {
  std::vector<std::string> pairs;
  size_t start = 0;
  while (start <= rawQuery.size() && !rawQuery.empty()) {
    size_t amp = rawQuery.find('&', start);
    if (amp == std::string::npos) amp = rawQuery.size();
    if (amp > start) pairs.push_back(rawQuery.substr(start, amp - start));
    // For a last piece, amp is the string's size, so start moves past it and ends the loop.
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& p : pairs) out += (out.empty() ? "" : "&") + p;
  return out;
}

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (EqualsFold(k, name)) return v;
  return "";
}

size_t RecordedRequest::HeaderCount(const std::string& name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += EqualsFold(k, name) ? 1 : 0;
  return n;
}

// The file is read here, once, so later changes to it do not alter the reply.
Fixture FixtureFile(const std::string& path, int status) {
  Fixture f;
  f.status = status;
  f.body = ReadFile(path);
  return f;
}

// Catch-all patterns leave the choice of route to Handle, so even a path without a fixture is
// recorded before it gets its 404.
ProductServer::ProductServer(const CertFiles& cert) : server_(LoopbackServer::Https(cert)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  auto& s = server_.raw();
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
}

// Runs before the members are destroyed, so stalled replies see the flag and let go before server_
// is torn down.
ProductServer::~ProductServer() { stopping_->store(true); }

void StallMidReply(httplib::Response& res, std::string body, const std::string& contentType, size_t sendFirst,
                   std::shared_ptr<const std::atomic<bool>> stop) {
  // The provider runs after this function has returned, so it shares ownership of the body and of
  // the stop flag.
  auto held = std::make_shared<std::string>(std::move(body));
  const size_t first = std::min(sendFirst, held->size());
  // Announce one byte more than is ever sent, so even an empty body or a whole one leaves the client waiting.
  res.set_content_provider(held->size() + 1, contentType,
                           [held, first, stop](size_t offset, size_t, httplib::DataSink& sink) {
                             // Called again with a larger offset until first bytes are out. With a
                             // body of 6 bytes and sendFirst 4, 7 bytes are announced, 4 are sent,
                             // and the call at offset 4 goes on to the wait.
                             if (offset < first) return sink.write(held->data() + offset, first - offset);
                             const auto until = std::chrono::steady_clock::now() + StallBound;
                             while (!stop->load() && sink.is_writable() && std::chrono::steady_clock::now() < until)
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             // Returning false tells httplib to give up on the body, so the client
                             // never gets the announced length.
                             return false;
                           });
}

// Replaces an earlier standing reply for the same key but leaves its queued replies in place.
void ProductServer::Route(const std::string& method, const std::string& path, Fixture f, const std::string& query) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[Key(method, path, query)].standing = std::move(f);
}

void ProductServer::RouteWith(const std::string& method, const std::string& path, Fixture f, const std::string& pairs) {
  std::lock_guard<std::mutex> lock(mu_);
  // Sorted pairs make the comparison below independent of order, so registering "b=2&a=1" after
  // "a=1&b=2" replaces the reply instead of adding a second route.
  std::vector<std::string> want = Pairs(pairs);
  for (auto& p : partial_)
    if (p.method == method && p.path == path && p.pairs == want) {
      p.reply = std::move(f);
      return;
    }
  partial_.push_back({method, path, std::move(want), std::move(f)});
}

void ProductServer::Queue(const std::string& method, const std::string& path, Fixture f, const std::string& query) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[Key(method, path, query)].queued.push_back(std::move(f));
}

// Finds or adds the entry, so RouteBody and QueueBody with the same arguments share one queue and
// standing reply. The caller must hold mu_ and use the reference at once, since a later push_back
// may move the entries.
ProductServer::BodyRoute& ProductServer::bodyRoute(const std::string& method, const std::string& path,
                                                   const std::string& fragment, const std::string& query) {
  const std::string sorted = SortedQuery(query);
  for (auto& r : bodyRoutes_)
    if (r.method == method && r.path == path && r.fragment == fragment && r.query == sorted) return r;
  bodyRoutes_.push_back({method, path, fragment, sorted, {}});
  return bodyRoutes_.back();
}

void ProductServer::RouteParam(const std::string& method, const std::string& path, const std::string& key,
                               const std::string& valueFragment, Fixture f) {
  std::lock_guard<std::mutex> lock(mu_);
  // Always appended, never replaced: of two routes that match the same request, the one added
  // first answers.
  paramRoutes_.push_back({method, path, key, valueFragment, std::move(f)});
}

void ProductServer::RouteBody(const std::string& method, const std::string& path, const std::string& bodyFragment,
                              Fixture f, const std::string& query) {
  std::lock_guard<std::mutex> lock(mu_);
  bodyRoute(method, path, bodyFragment, query).route.standing = std::move(f);
}

void ProductServer::QueueBody(const std::string& method, const std::string& path, const std::string& bodyFragment,
                              Fixture f, const std::string& query) {
  std::lock_guard<std::mutex> lock(mu_);
  bodyRoute(method, path, bodyFragment, query).route.queued.push_back(std::move(f));
}

void ProductServer::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.target = req.target;
  if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
  for (const auto& [k, v] : req.headers)
    if (!IsPseudoHeader(k)) rec.headers.emplace_back(k, v);
  rec.body = req.body;
  rec.clientPort = req.remote_port;

  std::optional<Fixture> reply;
  std::function<std::optional<Fixture>(const RecordedRequest&)> guard;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The guard is copied out and called without mu_, so it may itself use this server's methods
    // without deadlocking. The current request is not yet in Requests() at that point.
    guard = guard_;
  }
  if (guard) reply = guard(rec);
  {
    // Recording and choosing happen under one lock, so two concurrent requests cannot take the
    // same queued reply. If the guard has answered, the searches below are skipped and no queued
    // reply is used up.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(rec);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    // Prefers a queued reply, then the standing one. A route whose queue has run out and which has
    // no standing reply leaves reply empty, and the search goes on to later routes.
    auto take = [&](Route_& r) {
      if (!r.queued.empty()) {
        reply = std::move(r.queued.front());
        r.queued.pop_front();
      } else if (r.standing) {
        reply = r.standing;
      }
    };
    for (auto& br : bodyRoutes_) {
      if (reply) break;
      if (br.method != rec.method || br.path != rec.path || rec.body.find(br.fragment) == std::string::npos) continue;
      if (!br.query.empty() && br.query != SortedQuery(rec.query)) continue;
      take(br.route);
      if (reply) break;
    }
    for (const auto& pr : paramRoutes_) {
      if (reply) break;
      if (pr.method != rec.method || pr.path != rec.path) continue;
      // A key may occur several times in the query; any of its values containing the fragment is
      // enough.
      auto [lo, hi] = rec.params.equal_range(pr.key);
      for (auto it = lo; it != hi && !reply; ++it)
        if (it->second.find(pr.fragment) != std::string::npos) reply = pr.f;
    }
    auto takeKey = [&](const std::string& key) {
      if (reply) return;
      auto it = routes_.find(key);
      if (it != routes_.end()) take(it->second);
    };
    takeKey(Key(rec.method, rec.path, rec.query));
    if (!reply) {
      const std::vector<std::string> have = Pairs(rec.query);
      const Partial_* best = nullptr;
      // Both lists are sorted, as std::includes requires. For "page=2&type=restore&x=1", a route
      // on "page=2&type=restore" beats one on "type=restore", 2 pairs to 1; on a tie the strict
      // comparison keeps the route added first.
      for (const auto& p : partial_)
        if (p.method == rec.method && p.path == rec.path &&
            std::includes(have.begin(), have.end(), p.pairs.begin(), p.pairs.end()) &&
            (!best || p.pairs.size() > best->pairs.size()))
          best = &p;
      if (best) reply = best->reply;
    }
    takeKey(Key(rec.method, rec.path, ""));
  }
  if (!reply) {
    reply = Fixture{.status = 404, .body = R"({"message":"no fixture for )" + rec.method + " " + rec.target + "\"}"};
  }
  // Sleeps without mu_ but before inFlight_ is lowered, so delayed requests overlap and show up in
  // MaxInFlight. A stall comes after that and is not counted.
  if (reply->delay.count() > 0) std::this_thread::sleep_for(reply->delay);
  {
    std::lock_guard<std::mutex> lock(mu_);
    --inFlight_;
  }
  if (reply->drop) {
    LoopbackServer::DropConnection(req);
    return;
  }
  res.status = reply->status;
  for (const auto& [k, v] : reply->headers) res.set_header(k, v);
  if (reply->stallAfter) {
    StallMidReply(res, reply->body, reply->contentType, *reply->stallAfter, stopping_);
    return;
  }
  res.set_content(reply->body, reply->contentType);
}

// Replaces any earlier guard; an empty function removes it.
void ProductServer::Guard(std::function<std::optional<Fixture>(const RecordedRequest&)> check) {
  std::lock_guard<std::mutex> lock(mu_);
  guard_ = std::move(check);
}

std::vector<RecordedRequest> ProductServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t ProductServer::Count(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [&](const RecordedRequest& r) { return r.method == method && r.path == path; });
}

int ProductServer::MaxInFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return maxInFlight_;
}

void ProductServer::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  // inFlight_ is left alone because requests still being handled will lower it themselves. The
  // next request sets the maximum anew from the current count.
  maxInFlight_ = 0;
}

}  // namespace testsupport
