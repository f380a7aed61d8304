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
// The same two, appending the stored text to out; on failure out is as it was.
utils::Status encryptTo(std::string_view data, std::string_view key, std::string& out);
utils::Status encryptWithCacheTo(std::string_view data, std::string_view key, std::string& out);

// The stored values of consecutive rows, back to back in one buffer: the writer binds them where they lie,
// and a buffer is reused run after run rather than one text allocated per value.
struct RowValues {
  std::string text;
  std::vector<size_t> ends;  // end offset in text of each value, row after row
  void Clear() {
    text.clear();
    ends.clear();
  }
  void EndValue() { ends.push_back(text.size()); }
  std::string_view Value(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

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

// One record to its stored values, appended to out in column order (job-session values through the cache,
// the others sealed afresh). On failure out may hold part of the row.
utils::Status encryptJobTo(const utils::JobSession& job, std::string_view secret, RowValues& out);
utils::Status encryptPolicyTo(const utils::Policy& policy, std::string_view secret, RowValues& out);
utils::Status encryptEvidenceTo(const utils::RestoreEvidence& evidence, std::string_view secret, RowValues& out);
// The same, as one encrypted row.
utils::Result<encryptedJob> encryptJob(const utils::JobSession& job, std::string_view secret);
utils::Result<encryptedPolicy> encryptPolicy(const utils::Policy& policy, std::string_view secret);
utils::Result<encryptedEvidence> encryptEvidence(const utils::RestoreEvidence& evidence, std::string_view secret);

namespace detail {

// Appends the stored values of record i of the input to out.
using RowAppender = std::function<utils::Status(size_t index, RowValues& out)>;
using Row = std::vector<std::string>;
// Encrypts record i of the input into the values of its row.
using RowEncryptor = std::function<utils::Result<Row>(size_t index)>;

struct TableInsert {
  const char* insertSql;        // INSERT with one parameter per value of a row
  const char* insertFailFormat;  // e.g. "failed to insert job session: {}"
};

inline constexpr size_t BatchSize = 1000;

// The pipeline behind the three inserts: pragmas, one transaction, a fixed pool of workers (one fewer than the
// processors, up to four, or `workers` when not 0) encrypting the records in short runs, rows inserted by the
// calling thread in input order. Memory in use is bounded by a fixed number of runs in flight, whatever the
// size of the input.
utils::Status InsertEncrypted(utils::sqlite::Db& db, size_t count, const RowAppender& appendRow,
                              const TableInsert& table, size_t workers = 0);
utils::Status InsertEncrypted(utils::sqlite::Db& db, size_t count, const RowEncryptor& encryptRow,
                              const TableInsert& table, size_t workers = 0);

}  // namespace detail
}  // namespace database
