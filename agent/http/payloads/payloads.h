#pragma once
// The signed payloads of the central-server calls. The server rebuilds each payload from what it received and
// checks the HMAC, so these texts must be byte for byte what is sent: compact JSON, keys in the order below.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"

namespace http::payloads {

std::string AddConnectionPayload(const std::string& agentId);  // {"agent_id":...}
std::string ImportDataPayload(const std::string& sha256Hex, const std::string& endedAt, const std::string& startedAt);
std::string SendLogsPayload(const std::string& currentVersion, const std::string& endedAt, const std::string& startedAt,
                            int status);

// Lower-case hex HMAC-SHA256 of payload under variables::SigningSecret.
std::string Signature(std::string_view payload);
std::string AddConnectionSignature(const std::string& agentId);
std::string RetrieveConnectionParamsSignature();  // over zero bytes: the same for every connection
// Reads the file for its digest; the caller must upload exactly the bytes that were hashed.
utils::Result<std::string> ImportDataSignature(const std::string& filePath, const std::string& startedAt,
                                               const std::string& endedAt);
std::string ImportDataSignatureOfBytes(std::string_view fileBytes, const std::string& startedAt,
                                       const std::string& endedAt);
std::string SendLogsSignature(const std::string& currentVersion, const std::string& startedAt,
                              const std::string& endedAt, int status);

// A file opened for upload, its size and SHA-256 taken in one read through it (in pieces, never whole).
class UploadFile {
 public:
  UploadFile() = default;
  UploadFile(UploadFile&& o) noexcept : size(o.size), sha256Hex(std::move(o.sha256Hex)), fd_(std::exchange(o.fd_, -1)) {}
  UploadFile& operator=(UploadFile&&) = delete;
  ~UploadFile();
  int fd() const { return fd_; }

  uint64_t size = 0;
  std::string sha256Hex;  // 64 lower-case hex digits

 private:
  friend utils::Result<UploadFile> OpenForUpload(const std::string& path);
  int fd_ = -1;
};
// The error names the path and the system's reason.
utils::Result<UploadFile> OpenForUpload(const std::string& path);

// SHA-256 of the whole file as 64 lower-case hex digits.
utils::Result<std::string> Hash256FromFilePath(const std::string& path);
// The whole file; the error names the path and the system's reason.
utils::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace http::payloads
