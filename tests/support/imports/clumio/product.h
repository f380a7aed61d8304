#pragma once
// The Clumio REST interface stood in by the product stand-in: list routes keyed by their first page's query
// ("limit" and "filter" as the client encodes them), next pages by their href, single tasks, details and
// statistics.
#include <map>
#include <string>
#include <vector>

#include "http/client.h"
#include "support/http/product_server.h"

namespace testsupport::clumio {

inline constexpr const char* ProtectedIn = R"({"protection_status": {"$in": ["protected"]}})";
inline constexpr const char* ProtectedEq = R"({"protection_status": {"$eq": "protected"}})";

// A list page: items and an optional next href.
inline std::string Page(const std::vector<std::string>& items, const std::string& next = "") {
  std::string out = R"({"_embedded":{"items":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]}";
  if (!next.empty()) out += R"(,"_links":{"_next":{"href":")" + next + R"("}})";
  return out + "}";
}

inline std::string FirstQuery(const std::string& filter, const std::string& limit = "50") {
  std::map<std::string, std::vector<std::string>> q{{"limit", {limit}}};
  if (!filter.empty()) q["filter"] = {filter};
  return http::EncodeQuery(q);
}

class Product {
 public:
  Product() {
    for (const auto& [path, filter] : std::vector<std::pair<std::string, std::string>>{
             {"/policies/definitions", ""},
             {"/datasources/aws/entities", ProtectedIn},
             {"/datasources/aws/ec2-mssql/databases", ProtectedEq},
             {"/datasources/protection-groups/s3-assets", ProtectedIn},
             {"/datasources/microsoft365/mailboxes", ProtectedEq},
             {"/datasources/microsoft365/drives", ProtectedEq},
             {"/datasources/microsoft365/sites", ProtectedEq}})
      List(path, filter, Page({}));
    server_.Route("GET", "/tasks", {.body = Page({})});
    server_.Route("GET", "/stats/protection/activity", {.body = Page({})});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.Start(); }
  std::string url() const { return server_.url(); }

  void List(const std::string& path, const std::string& filter, const std::string& body) {
    server_.Route("GET", path, {.body = body}, FirstQuery(filter));
  }
  // A later page, at the href's path and query.
  void Next(const std::string& href, const std::string& body) {
    auto q = href.find('?');
    server_.Route("GET", href.substr(0, q), {.body = body}, q == std::string::npos ? "" : href.substr(q + 1));
  }
  void Get(const std::string& path, testsupport::Fixture f) { server_.Route("GET", path, std::move(f)); }

 private:
  ProductServer server_;
};

}  // namespace testsupport::clumio
