#include "http/payloads/payloads.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "utils/crypto.h"
#include "utils/json.h"
#include "variables/variables.h"

namespace http::payloads {

std::string AddConnectionPayload(const std::string& agentId) {
  utils::json::OrderedJson j;
  j["agent_id"] = agentId;
  return utils::json::Compact(j);
}

std::string ImportDataPayload(const std::string& sha256Hex, const std::string& endedAt, const std::string& startedAt) {
  utils::json::OrderedJson j;
  j["data"] = sha256Hex;
  j["ended_at"] = endedAt;
  j["started_at"] = startedAt;
  return utils::json::Compact(j);
}

std::string SendLogsPayload(const std::string& currentVersion, const std::string& endedAt, const std::string& startedAt,
                            int status) {
  utils::json::OrderedJson j;
  j["current_version"] = currentVersion;
  j["ended_at"] = endedAt;
  j["started_at"] = startedAt;
  j["status"] = status;
  return utils::json::Compact(j);
}

std::string Signature(std::string_view payload) { return utils::crypto::HmacSha256Hex(variables::SigningSecret, payload); }

std::string AddConnectionSignature(const std::string& agentId) { return Signature(AddConnectionPayload(agentId)); }

std::string RetrieveConnectionParamsSignature() { return Signature(""); }

std::string ImportDataSignatureOfBytes(std::string_view fileBytes, const std::string& startedAt,
                                       const std::string& endedAt) {
  return Signature(ImportDataPayload(utils::crypto::Hex(utils::crypto::Sha256(fileBytes)), endedAt, startedAt));
}

utils::Result<std::string> ImportDataSignature(const std::string& filePath, const std::string& startedAt,
                                               const std::string& endedAt) {
  auto bytes = ReadWholeFile(filePath);
  if (!bytes) return utils::Fail(bytes.error());
  return ImportDataSignatureOfBytes(*bytes, startedAt, endedAt);
}

std::string SendLogsSignature(const std::string& currentVersion, const std::string& startedAt,
                              const std::string& endedAt, int status) {
  return Signature(SendLogsPayload(currentVersion, endedAt, startedAt, status));
}

utils::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Failf("open {}: {}", path, std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return utils::Failf("read {}: {}", path, std::strerror(errno));
  return ss.str();
}

utils::Result<std::string> Hash256FromFilePath(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  if (!bytes) return utils::Fail(bytes.error());
  return utils::crypto::Hex(utils::crypto::Sha256(*bytes));
}

}  // namespace http::payloads
