#pragma once
// The Commvault REST interface stood in by the product stand-in. Two of its POST requests say what they want in
// their JSON body, which the stand-in does not route by; a loopback front server therefore copies those fields
// into the query before passing every request on unchanged otherwise:
//   POST .../JobDetails {"jobId": 7}                  -> query "jobId=7"
//   POST .../Jobs {..."jobTypeList": [5]..."offset"}  -> query "listing=restores&offset=0" ("listing=jobs" otherwise)
// Routes, queued replies, injected faults, the request record and the in-flight count are the stand-in's own.
//
//   testsupport::TrustTestCA trust;
//   testsupport::commvault::Product cv;
//   cv.Route("POST", "JobDetails", {.body = "{...}"}, "jobId=7");   // paths relative to /commandcenter/api/
//   cv.Start();
//   settings["api_url"] = cv.url();
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http/product_server.h"
#include "support/http/server.h"
#include "support/http/tls.h"

namespace testsupport::commvault {

inline constexpr const char* ApiRoot = "/commandcenter/api/";

class Product {
 public:
  Product() : front_(LoopbackServer::Https()) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) { Forward(req, res); };
    auto& s = front_.raw();
    s.Get(".*", forward);
    s.Post(".*", forward);
    s.Put(".*", forward);
    s.Delete(".*", forward);
  }

  ProductServer& server() { return product_; }
  // path relative to the API root ("Jobs", "v2/Plan/5/AssociatedEntities").
  void Route(const std::string& method, const std::string& path, Fixture f, const std::string& query = "") {
    product_.Route(method, ApiRoot + path, std::move(f), query);
  }
  void Queue(const std::string& method, const std::string& path, Fixture f, const std::string& query = "") {
    product_.Queue(method, ApiRoot + path, std::move(f), query);
  }
  size_t Count(const std::string& method, const std::string& path) const {
    return product_.Count(method, ApiRoot + path);
  }
  std::vector<RecordedRequest> Requests() const { return product_.Requests(); }
  int MaxInFlight() const { return product_.MaxInFlight(); }

  void Start() {
    product_.Start();
    front_.Start();
  }
  // The address to give the importer as "api_url".
  std::string url() const { return front_.url(); }

  // A route query of a jobs listing page.
  static std::string JobsQuery(int64_t offset, bool restores = false) {
    return std::string("listing=") + (restores ? "restores" : "jobs") + "&offset=" + std::to_string(offset);
  }

 private:
  static std::string BodyQuery(const httplib::Request& req) {
    if (req.method != "POST") return "";
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return "";
    if (req.path == std::string(ApiRoot) + "JobDetails" && body.contains("jobId"))
      return "jobId=" + body["jobId"].dump();
    if (req.path == std::string(ApiRoot) + "Jobs") {
      bool restores = false;
      int64_t offset = 0;
      if (auto f = body.find("jobFilter"); f != body.end() && f->is_object())
        if (auto t = f->find("jobTypeList"); t != f->end()) restores = *t == nlohmann::json::array({5});
      if (auto p = body.find("pagingConfig"); p != body.end() && p->is_object())
        if (auto o = p->find("offset"); o != p->end() && o->is_number_integer()) offset = o->get<int64_t>();
      return JobsQuery(offset, restores);
    }
    return "";
  }

  // Framing headers that belong to one connection; each side writes its own.
  static bool Hop(const std::string& k) {
    for (const char* h : {"Content-Length", "Content-Encoding", "Transfer-Encoding", "Connection", "Keep-Alive"})
      if (k == h) return true;
    return false;
  }

  void Forward(const httplib::Request& req, httplib::Response& res) {
    httplib::SSLClient cli("127.0.0.1", product_.port());
    cli.set_ca_cert_path(TestCA::Shared().caFile());
    cli.enable_server_certificate_verification(true);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(30, 0);
    httplib::Request out;
    out.method = req.method;
    std::string query = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
    std::string extra = BodyQuery(req);
    if (!extra.empty()) query = query.empty() ? extra : query + "&" + extra;
    out.path = req.path + (query.empty() ? "" : "?" + query);
    for (const auto& [k, v] : req.headers)
      if (!Hop(k) && k != "Host" && k != "Accept-Encoding" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" &&
          k != "LOCAL_ADDR" && k != "LOCAL_PORT")
        out.headers.emplace(k, v);
    out.body = req.body;
    auto reply = cli.send(out);
    if (!reply) {  // the stand-in dropped the connection: so does the front
      LoopbackServer::DropConnection(req);
      return;
    }
    res.status = reply->status;
    for (const auto& [k, v] : reply->headers)
      if (!Hop(k) && k != "Content-Type") res.set_header(k, v);
    res.set_content(reply->body, reply->get_header_value("Content-Type"));
  }

  ProductServer product_;
  LoopbackServer front_;
};

}  // namespace testsupport::commvault
