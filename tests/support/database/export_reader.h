#pragma once
// Reads an export file back for tests: every value base64-decoded and opened with AES-256-GCM under the
// SHA-256 of the given request-signing secret. Rows come in id order, values as the plaintext texts stored
// (times as decimal texts, an ExpirationAt of 0 as the empty text).
//
//   auto file = database::ReadExportFile(path, variables::SigningSecret);
//   ASSERT_TRUE(file) << file.error().text();
//   EXPECT_EQ(file->jobSessions[0].status, "success");
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/records.h"

namespace database {

struct ExportJobSession {
  int64_t id = 0;
  std::string policy_name, status, start_time, end_time, size, session_id, level, expiration_at, type, assets,
      logs;
  bool operator==(const ExportJobSession&) const = default;
};

struct ExportPolicy {
  int64_t id = 0;
  std::string policy_name, asset_name;
  bool operator==(const ExportPolicy&) const = default;
};

struct ExportRestoreEvidence {
  int64_t id = 0;
  std::string session_id, start_time, end_time, status, size;
  bool operator==(const ExportRestoreEvidence&) const = default;
};

struct ExportFile {
  std::vector<ExportJobSession> jobSessions;
  std::vector<ExportPolicy> policies;
  std::vector<ExportRestoreEvidence> restoreEvidences;
};

// Fails naming the table, row id and column of the first value that is NULL, not base64, shorter than
// nonce and tag (28 bytes) or that does not open under the key.
utils::Result<ExportFile> ReadExportFile(const std::string& path, std::string_view secret);

// One stored value to its plaintext.
utils::Result<std::string> DecryptValue(std::string_view stored, std::string_view secret);

// The plaintext rows the export writes for records (id left 0), for comparing with what was read.
ExportJobSession ExpectedRow(const utils::JobSession& s);
ExportPolicy ExpectedRow(const utils::Policy& p);
ExportRestoreEvidence ExpectedRow(const utils::RestoreEvidence& r);

}  // namespace database
