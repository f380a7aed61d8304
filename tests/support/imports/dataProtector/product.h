#pragma once
// The Data Protector server, stood in on 127.0.0.1:7116 (its fixed port; the stand-in holds the port's lock
// while it lives, so tests wanting the port take turns): a token route, an empty workspace clean, empty
// specification and operation lists, empty session lists, and helpers that place sessions, objects, messages and
// command replies where the importer asks for them. What is not placed answers 404.
//
//   testsupport::dataProtector::Product p;
//   p.Sessions(Backups, {SessionJson({.name = "2024/05/01-1", ...})});
//   p.Start();   settings["hostname"] = "127.0.0.1";
#include <optional>
#include <string>
#include <vector>

#include "support/http/product_server.h"

namespace testsupport::dataProtector {

inline constexpr int Port = 7116;
inline constexpr const char* TokenPath = "/auth/realms/DataProtector/protocol/openid-connect/token";
inline constexpr const char* SessionsPath = "/api/v1/sessions";
inline constexpr const char* CommandPath = "/dp-rest-cli-bridge/restws/command";
inline constexpr const char* OutputPath = "/dp-rest-cli-bridge/restws/output";
inline constexpr const char* BackupSpecPath = "/dp-gui/dp-scheduler-gui/restws/backupspec";
inline constexpr const char* ObjectOpsPath = "/dp-gui/dp-scheduler-gui/restws/objectops";

// The body fragments that tell the two session lists apart.
inline constexpr const char* Backups = R"("typeName":["BACKUP","COPY","VERIFICATION","REPLICATION"])";
inline constexpr const char* Restores = R"("typeName":["RESTORE"])";

struct SessionFields {
  std::string name, id;
  std::string spec = "Datalist daily";
  std::string typeName = "BACKUP";
  std::string statusName = "COMPLETED";
  std::string backupTypeName = "Full";
  std::string start = "2024-05-01T01:00:00Z";
  std::optional<std::string> end = "2024-05-01T01:30:00Z";  // none: the session has not ended
};

inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

inline std::string SessionJson(const SessionFields& f) {
  std::string out = R"({"name":)" + Quoted(f.name) + R"(,"id":)" + Quoted(f.id) + R"(,"backupSpecification":)" +
                    Quoted(f.spec) + R"(,"type":1,"typeName":)" + Quoted(f.typeName) + R"(,"status":3,"statusName":)" +
                    Quoted(f.statusName) + R"(,"backupType":0,"backupTypeName":)" + Quoted(f.backupTypeName) +
                    R"(,"startTime":)" + Quoted(f.start);
  if (f.end) out += R"(,"endTime":)" + Quoted(*f.end);
  return out + "}";
}

// {"<key>":[items],"totalCount":total}
inline std::string List(const std::string& key, const std::vector<std::string>& items, int total = -1) {
  std::string out = "{\"" + key + "\":[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "],\"totalCount\":" + std::to_string(total < 0 ? static_cast<int>(items.size()) : total) + "}";
}

inline std::string ObjectJson(const std::string& client, long long size, const std::string& protectionTypeName = "",
                              const std::string& protectionTime = "2024-06-01T00:00:00Z") {
  return R"({"client":)" + Quoted(client) + R"(,"size":)" + std::to_string(size) +
         R"(,"dataProtection":{"protectionType":1,"protectionTypeName":)" + Quoted(protectionTypeName) +
         R"(,"protectionTime":)" + Quoted(protectionTime) + "}}";
}

// One message: its lines as a JSON list, its level and time.
inline std::string MessageJson(const std::vector<std::string>& lines, const std::string& level = "warning",
                               const std::string& time = "2024-05-01T01:10:00Z") {
  std::string out = R"({"strings":[)";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + Quoted(lines[i]);
  return out + R"(],"level":)" + Quoted(level) + R"(,"time":)" + Quoted(time) + "}";
}

inline std::string Messages(const std::vector<std::string>& messages) {
  std::string out = R"({"count":)" + std::to_string(messages.size()) + R"(,"messages":[)";
  for (size_t i = 0; i < messages.size(); ++i) out += (i ? "," : "") + messages[i];
  return out + "]}";
}

inline std::string CommandComplete(const std::vector<std::string>& lines) {
  std::string out = R"({"result":{"cli_output":[)";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + Quoted(lines[i]);
  return out + R"(],"status":"complete","runid":"r-0"}})";
}

class Product {
 public:
  Product() {
    server_.Route("POST", TokenPath,
                  {.body = R"({"access_token":"tok-1","expires_in":3600,"refresh_token":"ref-1",)"
                           R"("refresh_expires_in":7200})"});
    server_.Route("POST", "/dp-rest-cli-bridge/restws/workspace/clean", {.body = "{}"});
    server_.Route("GET", BackupSpecPath, {.body = R"({"items":[]})"});
    server_.Route("GET", ObjectOpsPath, {.body = R"({"items":[]})"});
    server_.Route("POST", SessionsPath, {.body = List("sessions", {})});
    server_.Route("POST", CommandPath, {.body = CommandComplete({})});
  }
  ProductServer& server() { return server_; }
  void Start() { server_.StartOnPort(Port); }
  void Stop() { server_.Stop(); }

  // One page of a session list (fragment Backups or Restores) at an offset.
  void Sessions(const std::string& fragment, const std::vector<std::string>& sessions, int total = -1,
                int offset = 0) {
    server_.RouteBody("POST", SessionsPath, fragment, {.body = List("sessions", sessions, total)},
                      "includeTotalCount=true&pageOffset=" + std::to_string(offset) + "&pageSize=50");
  }
  // GET of one session by name (the path as the stand-in sees it, decoded).
  void Session(const std::string& name, const std::string& body, int status = 200) {
    server_.Route("GET", std::string(SessionsPath) + "/" + name, {.status = status, .body = body});
  }
  void Objects(const std::string& name, const std::vector<std::string>& objects, int total = -1, int offset = 0) {
    server_.Route("GET", std::string(SessionsPath) + "/" + name + "/objects", {.body = List("objects", objects, total)},
                  "includeTotalCount=true&pageOffset=" + std::to_string(offset) + "&pageSize=50");
  }
  // Messages of a session: level "warning" for job sessions, "" for all levels (restores).
  void SessionMessages(const std::string& name, const std::string& body, const std::string& level = "warning") {
    server_.Route("GET", "/idb/sessions/" + name + "/messages", {.body = body},
                  level.empty() ? "retainFormatting=true" : "level=" + level + "&retainFormatting=true");
  }
  // The command reply for the omnidb run of one session.
  void Omnidb(const std::string& sessionName, const std::string& body) {
    server_.RouteBody("POST", CommandPath, "-session " + sessionName + " -detail", {.body = body});
  }

 private:
  ProductServer server_;
};

}  // namespace testsupport::dataProtector
