#pragma once
// The Cyber Protect Cloud REST interface, stood in by the product stand-in: a token route and helpers that
// place the task, plan, activity and resource replies where the importer asks for them.
//
//   testsupport::acronis::Product p;
//   p.Tasks(JobsWindow, {R"({"id":1,...})"});            // backup/replicate task list, one page
//   p.Start();   settings["api_url"] = p.url();
#include <string>
#include <vector>

#include "http/client.h"
#include "support/http/product_server.h"

namespace testsupport::acronis {

inline constexpr const char* WindowStart = "2024-05-01T02:00:00+02:00";  // 2024-05-01T00:00:00Z
inline constexpr const char* WindowEnd = "2024-05-02T02:00:00+02:00";
inline constexpr const char* StartUTC = "2024-05-01T00:00:00Z";
inline constexpr const char* EndUTC = "2024-05-02T00:00:00Z";

// A page body: items and, when given, the next cursor ("null" for a null cursor).
inline std::string Page(const std::vector<std::string>& items, const std::string& after = "") {
  std::string out = R"({"items":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]";
  if (after == "null") out += R"(,"paging":{"cursors":{"after":null}})";
  else if (!after.empty()) out += R"(,"paging":{"cursors":{"after":")" + after + R"("}})";
  return out + "}";
}

// The raw query of a first page as the client writes it (keys sorted, values in order).
inline std::string RawQuery(const std::map<std::string, std::vector<std::string>>& q) { return http::EncodeQuery(q); }

class Product {
 public:
  Product() {
    server_.Route("POST", "/api/2/idp/token",
                  {.body = R"({"access_token":"tok-1","token_type":"bearer","expires_on":4102444800})"});
    // Empty lists unless a test says otherwise.
    server_.Route("GET", "/api/policy_management/v4/policies", {.body = Page({})});
    server_.Route("GET", "/api/task_manager/v2/tasks", {.body = Page({})});
    server_.Route("GET", "/api/task_manager/v2/activities", {.body = Page({})});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  std::string url() const { return server_.url(); }

  void Tasks(const std::string& rawQuery, const std::string& body) {
    server_.Route("GET", "/api/task_manager/v2/tasks", {.body = body}, rawQuery);
  }
  void Activities(int64_t taskId, const std::string& body, const std::string& after = "") {
    std::string q = after.empty() ? "limit=50&resultCode=ge%28warning%29&taskId=" + std::to_string(taskId)
                                  : "after=" + after + "&limit=50";
    server_.Route("GET", "/api/task_manager/v2/activities", {.body = body}, q);
  }
  void Plans(const std::string& body) { server_.Route("GET", "/api/policy_management/v4/policies", {.body = body}); }
  void Resource(const std::string& id, const std::string& name) {
    server_.Route("GET", "/api/resource_management/v4/resources/" + id,
                  {.body = R"({"id":")" + id + R"(","name":")" + name + R"("})"});
  }
  void ResourceError(const std::string& id, int status, const std::string& code) {
    server_.Route("GET", "/api/resource_management/v4/resources/" + id,
                  {.status = status, .body = R"({"domain":"ResourceManager","code":")" + code + R"("})"});
  }

 private:
  ProductServer server_;
};

}  // namespace testsupport::acronis
