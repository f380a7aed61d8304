#pragma once
// The export file: one SQLite file per connection run holding job sessions, policies and restore evidences,
// every value sealed on its own with AES-256-GCM under the SHA-256 of the request-signing secret and stored as
// base64 of nonce || tag || ciphertext.
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/records.h"
#include "utils/sqlite.h"

namespace database {

// Creates (or opens) dir/name.db and creates its three tables when missing. The caller owns the handle.
utils::Result<utils::sqlite::Db> CreateEncryptedDatabase(const std::string& dir, const std::string& name);

// Each insert encrypts on all processors and writes its rows in one transaction; on any failure the
// transaction is rolled back (the table keeps none of that call's rows) and every worker has ended.
// The key is derived from variables::SigningSecret.
utils::Status InsertJobSessions(utils::sqlite::Db& db, const std::vector<utils::JobSession>& jobSessions);
utils::Status InsertPolicies(utils::sqlite::Db& db, const std::vector<utils::Policy>& policies);
utils::Status InsertRestoreEvidences(utils::sqlite::Db& db,
                                     const std::vector<utils::RestoreEvidence>& restoreEvidences);

}  // namespace database
