#pragma once
// Internals of the export file, shared with its tests: the value cipher, the plaintext cache and the
// encrypt-and-insert pipeline that the three inserts run on.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/records.h"
#include "utils/sqlite.h"

namespace database {

// Seals one value: base64(nonce || tag || ciphertext). The key (the request-signing secret) is used only by
// the first successful call of the process, which builds the cipher; later calls reuse that cipher.
utils::Result<std::string> encrypt(std::string_view data, std::string_view key);
// As encrypt, but equal plaintexts get the stored text of their first encryption in this process.
utils::Result<std::string> encryptWithCache(std::string_view data, std::string_view key);

// Encrypted rows, fields in column order.
struct encryptedJob {
  std::string policyName, status, startTime, endTime, size, sessionId, level, expirationAt, typeField, assets,
      logs;
};
struct encryptedPolicy {
  std::string policyName, assetName;
};
struct encryptedEvidence {
  std::string sessionId, startTime, endTime, status, size;
};

// One record to its encrypted row (job-session values through the cache, the others sealed afresh).
utils::Result<encryptedJob> encryptJob(const utils::JobSession& job, std::string_view secret);
utils::Result<encryptedPolicy> encryptPolicy(const utils::Policy& policy, std::string_view secret);
utils::Result<encryptedEvidence> encryptEvidence(const utils::RestoreEvidence& evidence, std::string_view secret);

namespace detail {

using Row = std::vector<std::string>;
// Encrypts record i of the input into the values of its row.
using RowEncryptor = std::function<utils::Result<Row>(size_t index)>;

struct TableInsert {
  const char* insertSql;        // INSERT with one parameter per value of a row
  const char* insertFailFormat;  // e.g. "failed to insert job session: {}"
};

inline constexpr size_t BatchSize = 1000;

// The pipeline behind the three inserts: pragmas, one transaction, a fixed pool of workers (one per processor,
// or `workers` when not 0) encrypting records fed batch by batch, rows inserted by the calling thread.
utils::Status InsertEncrypted(utils::sqlite::Db& db, size_t count, const RowEncryptor& encryptRow,
                              const TableInsert& table, size_t workers = 0);

}  // namespace detail
}  // namespace database
