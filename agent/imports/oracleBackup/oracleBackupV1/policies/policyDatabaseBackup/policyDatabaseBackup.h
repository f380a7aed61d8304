#pragma once
// Policy pairs of database backups: Recovery Service protection policies with the databases they protect.
#include <memory>
#include <string>
#include <vector>

#include "imports/oracleBackup/oracleBackupV1/api/client.h"
#include "imports/oracleBackup/oracleBackupV1/api/records.h"
#include "imports/oracleBackup/oracleBackupV1/types/types.h"

namespace oracleBackupV1::policies::policyDatabaseBackup {

// Each OCID once, in the order first listed.
std::vector<api::ProtectionPolicy> Unique(const std::vector<api::ProtectionPolicy>& policies);

utils::Result<std::vector<types::PolicyItem>> GetPolicies(
    const api::ConfigurationProvider& oc, std::shared_ptr<const std::vector<api::Compartment>> compartments);

}  // namespace oracleBackupV1::policies::policyDatabaseBackup
