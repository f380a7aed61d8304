#pragma once
// Records exchanged with the central server.
#include <map>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"
#include "utils/times.h"

namespace http::types {

// The reply for a connection run: the connection's settings (read by each importer under its own keys; a missing
// key reads as "") and the start of the next window with its zone offset (the zero time when absent).
struct RetrieveConnectionParamsResult {
  std::map<std::string, std::string> Settings;
  utils::ZonedTime LastCollectDate{utils::ZeroTimeUnix, utils::Zone::UTC()};

  // The setting under key, or "" when the server sent none.
  std::string Setting(const std::string& key) const {
    auto it = Settings.find(key);
    return it == Settings.end() ? std::string() : it->second;
  }
};

struct RetrieveConnectionParamsResponse {
  RetrieveConnectionParamsResult Result;
};

struct AddConnectionTool {
  std::string Name;
};

struct AddConnectionData {
  std::string Name;  // "server"
  AddConnectionTool Tool;
  std::string TenantId;
  std::string ConnectionId;
  std::map<std::string, std::string> Settings;
};

struct AddConnectionResult {
  AddConnectionData Data;
};

struct AddConnectionResponse {
  AddConnectionResult Result;
};

// One uploaded file: the form field name and the file's path.
struct FileInfo {
  std::string Name;
  std::string Dir;
};

struct SendLogsRequestMessage {
  std::string Date;
  int Severity = 0;
  std::string Message;
};

// The body of a log report, written with its keys in this order.
struct SendLogsRequest {
  int Status = 0;
  std::string CurrentVersion;
  std::string StartedAt;
  std::string EndedAt;
  std::vector<SendLogsRequestMessage> Messages;
};
utils::json::OrderedJson ToJson(const SendLogsRequest& r);

// Decoders of the central server's replies: keys matched exactly first, then in any letter case; unknown keys
// ignored; missing or null keys leave the field empty. "last_collect_date" keeps its offset as the zone.
utils::Status FromJson(const utils::json::Node& j, RetrieveConnectionParamsResult& out);
utils::Status FromJson(const utils::json::Node& j, RetrieveConnectionParamsResponse& out);
utils::Status FromJson(const utils::json::Node& j, AddConnectionTool& out);
utils::Status FromJson(const utils::json::Node& j, AddConnectionData& out);
utils::Status FromJson(const utils::json::Node& j, AddConnectionResult& out);
utils::Status FromJson(const utils::json::Node& j, AddConnectionResponse& out);

}  // namespace http::types
