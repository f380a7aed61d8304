#pragma once
// The Operations Center command interface stood in by the product stand-in: every read is a POST of one SELECT
// to /oc/api/cli/issueCommand, routed by a fragment of that SELECT.
//
//   testsupport::ibm::Product oc;
//   oc.Answer("FROM CLIENT_SCHEDULES CS", testsupport::ibm::Reply({R"({"SCHEDULE_NAME":"DAILY"})"}));
//   oc.Start();   settings["api_url"] = oc.url();
#include <string>
#include <vector>

#include "support/http/product_server.h"

namespace testsupport::ibm {

inline constexpr const char* CommandPath = "/oc/api/cli/issueCommand";

// A reply body: one inner array with one result object whose items are the rows.
inline std::string Reply(const std::vector<std::string>& rows) {
  std::string out = R"([[{"items":[)";
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  return out + "]}]]";
}

inline std::string Time(int64_t secs, int64_t tzo = 0) {
  return R"({"type":0,"secs":)" + std::to_string(secs) + R"(,"tzo":)" + std::to_string(tzo) + "}";
}

class Product {
 public:
  Product() {
    // Every query answers with no rows unless a test says otherwise.
    server_.Route("POST", CommandPath, {.body = "[]"});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  std::string url() const { return server_.url(); }
  void Answer(const std::string& fragment, const std::string& body, int status = 200) {
    server_.RouteBody("POST", CommandPath, fragment, {.status = status, .body = body});
  }
  // The SELECT texts received, in order.
  std::vector<std::string> Queries() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests())
      if (r.path == CommandPath) out.push_back(r.body);
    return out;
  }

 private:
  ProductServer server_;
};

}  // namespace testsupport::ibm
