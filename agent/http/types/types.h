#pragma once
// Records exchanged with the central server.
#include <map>
#include <string>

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

}  // namespace http::types
