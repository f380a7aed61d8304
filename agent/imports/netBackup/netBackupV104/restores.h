#pragma once
// Finished restore jobs as restore evidences: one per parent restore, with its family's size.
#include <string>
#include <vector>

#include "imports/netBackup/netBackupV104/jobSessions.h"
#include "utils/records.h"

namespace netBackupV104 {

// The restore of one parent job as its task builds it (status, times, family kilobytes, job number).
jobSessionResponse createRestoreJobSessionResponse(uint64_t kilobytes, const jobSessionDetail& d);
utils::Result<std::vector<utils::RestoreEvidence>> ConvertRestores(const std::vector<jobSessionResponse>& restores);

// The restore step: the restore list, orphans into run.RestoreChildren, stored children merged, one record per
// parent restore. Unlike backups, a restore whose detail cannot be had fails the step.
utils::Result<std::vector<utils::RestoreEvidence>> GetRestores(NetBackupClient& client, const std::string& windowStart,
                                                               RunState& run);

}  // namespace netBackupV104
