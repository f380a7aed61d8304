/*
 * Declares the steps that turn OpenSearch backups into job session items: GetSession lists them,
 * filters with Wanted and converts with ToItem.
 */
#pragma once
// Job sessions of OpenSearch cluster backups; the backup names its cluster itself.
#include <memory>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/sessions/common.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::sessions::sessionOpenSearch {

bool Wanted(const api::OpenSearchBackup& b, const Window& w);
utils::Result<types::jobSessionItem> ToItem(const api::OpenSearchBackup& b);

// Returns the items in listing order, or the first error; no accepted backups gives an empty
// vector, not an error.
utils::Result<std::vector<types::jobSessionItem>> GetSession(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments,
    const std::string& startDate, const std::string& endDate);

}  // namespace oracleBackupV1::sessions::sessionOpenSearch
