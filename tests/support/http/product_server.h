#pragma once
// A backup product's REST interface, stood in by fixtures on a loopback HTTPS server: method + path (+ query)
// route to a JSON reply; every request is recorded; statuses, delays and dropped connections can be injected;
// the most requests handled at once is counted (to check a client's worker pool).
//
//   testsupport::TrustTestCA trust;
//   testsupport::ProductServer product;
//   product.Route("GET", "/api/jobs", {.body = R"({"jobs":[]})"});
//   product.Route("GET", "/api/jobs", {.body = R"({"jobs":[1]})"}, "page=2");    // this query only
//   product.RouteWith("GET", "/api/jobs", {.body = "{}"}, "type=restore");       // this pair, any others
//   product.Queue("POST", "/api/login", {.drop = true});                          // next login: no reply at all
//   product.Start();
//   ... point the importer at product.url() ...
//   EXPECT_EQ(product.Requests()[0].Header("Authorization"), "Bearer t");
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http/server.h"

namespace testsupport {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;   // decoded
  std::string target; // as sent: path and raw query
  std::string query;  // raw query, "" when none
  std::multimap<std::string, std::string> params;  // decoded query parameters
  HeaderPairs headers;  // names as sent, in order
  std::string body;
  int clientPort = 0;  // the client's end of the connection: one port, one connection

  std::string Header(const std::string& name) const;  // first value, name compared without letter case; "" if none
  size_t HeaderCount(const std::string& name) const;
};

struct Fixture {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  HeaderPairs headers{};
  std::chrono::milliseconds delay{0};  // before answering (real time: keep it short)
  bool drop = false;                   // close the connection without any reply
  // Set: the status line, the headers (announcing the whole body) and this many bytes of the body go out, then
  // the reply stalls (a product hanging mid-reply) until the client gives up or the server stops.
  std::optional<size_t> stallAfter{};
};

// Answers res as a reply that stalls after its first sendFirst bytes (see Fixture::stallAfter). The stall ends
// when *stop is set, the client is gone, or StallBound has passed; the connection is then dropped.
inline constexpr std::chrono::seconds StallBound{20};
void StallMidReply(httplib::Response& res, std::string body, const std::string& contentType, size_t sendFirst,
                   std::shared_ptr<const std::atomic<bool>> stop);

// A fixture whose body is read from a file.
Fixture FixtureFile(const std::string& path, int status = 200);

class ProductServer {
 public:
  explicit ProductServer(const CertFiles& cert = TestCA::Shared().Loopback());
  ~ProductServer();  // ends stalled replies first

  // Standing reply of a route. query: "" matches any query; otherwise the request's query must hold exactly these
  // pairs (order does not matter; compared as sent, still percent-encoded).
  void Route(const std::string& method, const std::string& path, Fixture f, const std::string& query = "");
  // Standing reply for requests whose query holds at least these pairs (as sent, still percent-encoded), whatever
  // else it holds: for listings whose other keys the test cannot know (a window ending "now"). Tried after the
  // exact query routes and before the routes of any query; of several that match, the one with the most pairs.
  void RouteWith(const std::string& method, const std::string& path, Fixture f, const std::string& pairs);
  // One-off replies, used in order before the route's standing reply (for example a drop, then a good reply).
  void Queue(const std::string& method, const std::string& path, Fixture f, const std::string& query = "");

  // Routes chosen by a fragment of the request body (for APIs that say in the body what they want), and by the
  // query when one is given (as for Route). They are tried before the query routes, in the order added; the
  // first whose fragment the body holds (and whose query matches) answers.
  void RouteBody(const std::string& method, const std::string& path, const std::string& bodyFragment, Fixture f,
                 const std::string& query = "");
  void QueueBody(const std::string& method, const std::string& path, const std::string& bodyFragment, Fixture f,
                 const std::string& query = "");
  // Routes chosen by a fragment of one decoded query parameter's value (for filters that carry a time not known
  // in advance). Tried after the body routes and before the query routes, in the order added.
  void RouteParam(const std::string& method, const std::string& path, const std::string& key,
                  const std::string& valueFragment, Fixture f);
  // A check run on every request before any route: a fixture it returns answers the request instead (for
  // example a 401 for a request whose signature does not verify). The request is recorded either way.
  void Guard(std::function<std::optional<Fixture>(const RecordedRequest&)> check);
  void Start() { stopping_->store(false); server_.Start(); }
  void StartOnPort(int port) { stopping_->store(false); server_.StartOnPort(port); }
  void Stop() { stopping_->store(true); server_.Stop(); }
  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }

  std::vector<RecordedRequest> Requests() const;
  size_t Count(const std::string& method, const std::string& path) const;
  int MaxInFlight() const;
  void ClearRecords();

 private:
  struct Route_ {
    std::deque<Fixture> queued;
    std::optional<Fixture> standing;
  };
  void Handle(const httplib::Request& req, httplib::Response& res);

  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  LoopbackServer server_;
  mutable std::mutex mu_;
  std::map<std::string, Route_> routes_;  // key: method, path and sorted query
  struct BodyRoute {
    std::string method, path, fragment, query;  // query sorted; "" matches any
    Route_ route;
  };
  std::vector<BodyRoute> bodyRoutes_;
  struct ParamRoute {
    std::string method, path, key, fragment;
    Fixture f;
  };
  std::vector<ParamRoute> paramRoutes_;
  struct Partial_ {
    std::string method, path;
    std::vector<std::string> pairs;  // sorted
    Fixture reply;
  };
  std::vector<Partial_> partial_;
  BodyRoute& bodyRoute(const std::string& method, const std::string& path, const std::string& fragment,
                       const std::string& query);
  std::function<std::optional<Fixture>(const RecordedRequest&)> guard_;
  std::vector<RecordedRequest> requests_;
  int inFlight_ = 0, maxInFlight_ = 0;
};

// Query pairs sorted, joined by '&' (the form routes are keyed by).
std::string SortedQuery(const std::string& rawQuery);

}  // namespace testsupport
