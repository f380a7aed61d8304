#include "http/payloads/payloads.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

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

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
}

utils::Result<UploadFile> OpenForUpload(const std::string& path) {
  UploadFile f;
  do f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (f.fd_ < 0 && errno == EINTR);
  if (f.fd_ < 0) return utils::Failf("open {}: {}", path, std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return utils::Failf("hash {}: no digest", path);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::pread(f.fd_, buf.data(), buf.size(), static_cast<off_t>(f.size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utils::Failf("read {}: {}", path, std::strerror(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    f.size += static_cast<uint64_t>(n);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return utils::Failf("hash {}: digest failed", path);
  f.sha256Hex = utils::crypto::Hex(std::string_view(reinterpret_cast<char*>(md), len));
  return f;
}

utils::Result<std::string> Hash256FromFilePath(const std::string& path) {
  auto f = OpenForUpload(path);
  if (!f) return utils::Fail(f.error());
  return f->sha256Hex;
}

}  // namespace http::payloads
