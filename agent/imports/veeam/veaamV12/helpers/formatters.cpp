/*
 * Translates numeric job codes and textual session levels into the shared words that records
 * carry. Codes go through one compile-time table, handed as a span to a shared lookup, and levels
 * through two exact comparisons. A miss in either yields a fallback value and a warning instead of
 * an error, so the record can still be built. The table also steers policy.cpp, whose isCopy asks
 * GetJobType for the word.
 */
#include "imports/veeam/veaamV12/helpers/formatters.h"

#include <array>

#include "imports/veeam/veaamV12/enums/codes.h"
#include "utils/codes.h"
#include "utils/records.h"

namespace veaamV12::helpers {

namespace {

using enums::JobTypeEnum;
using W = utils::CodeWord<uint32_t>;

constexpr std::string_view kBackup = utils::JobTypeBackup, kCopy = utils::JobTypeCopy,
                           kReplication = utils::JobTypeReplication, kVerify = utils::JobTypeVerify,
                           kArchive = utils::JobTypeArchive;

// Many codes share one word. Moving a row into or out of the copy group also changes isCopy, and
// through it how share names are resolved.
constexpr std::array kJobTypes = {
    // backup
    W{JobTypeEnum.Backup, kBackup}, W{JobTypeEnum.FileTapeBackup, kBackup}, W{JobTypeEnum.VmTapeBackup, kBackup},
    W{JobTypeEnum.SqlLogBackup, kBackup}, W{JobTypeEnum.OracleLogBackup, kBackup},
    W{JobTypeEnum.PostgreSqlLogBackup, kBackup}, W{JobTypeEnum.EntraIdItemBackup, kBackup},
    W{JobTypeEnum.ConfBackup, kBackup}, W{JobTypeEnum.EndpointBackup, kBackup},
    W{JobTypeEnum.EndpointSqlLogBackup, kBackup}, W{JobTypeEnum.EndpointOracleLogBackup, kBackup},
    W{JobTypeEnum.EndpointPostgreSqlLogBackup, kBackup}, W{JobTypeEnum.OracleRMANBackup, kBackup},
    W{JobTypeEnum.SapHanaBackintBackup, kBackup}, W{JobTypeEnum.SapOracleBackintBackup, kBackup},
    W{JobTypeEnum.MSSQLPluginBackup, kBackup}, W{JobTypeEnum.DB2PluginBackup, kBackup},
    W{JobTypeEnum.CloudBackup, kBackup}, W{JobTypeEnum.EpAgentManagement, kBackup},
    W{JobTypeEnum.EpAgentPolicy, kBackup}, W{JobTypeEnum.EpAgentBackup, kBackup},
    W{JobTypeEnum.EpPluginPolicy, kBackup}, W{JobTypeEnum.EpPluginPolicyLog, kBackup},
    W{JobTypeEnum.NasBackup, kBackup}, W{JobTypeEnum.PlatformSnapshotJob, kBackup},
    W{JobTypeEnum.PlatformBackupJob, kBackup}, W{JobTypeEnum.PlatformServiceJob, kBackup},
    W{JobTypeEnum.PerVmParentBackup, kBackup},
    // copy
    W{JobTypeEnum.Copy, kCopy}, W{JobTypeEnum.BackupSync, kCopy}, W{JobTypeEnum.StorageCopyPolicy, kCopy},
    W{JobTypeEnum.StorageCopyWorker, kCopy}, W{JobTypeEnum.StorageCopyParentWorker, kCopy},
    W{JobTypeEnum.SimpleBackupCopyWorker, kCopy}, W{JobTypeEnum.SimpleBackupCopyPolicy, kCopy},
    W{JobTypeEnum.SimpleSqlBackupCopyWorker, kCopy}, W{JobTypeEnum.SimpleOracleBackupCopyWorker, kCopy},
    W{JobTypeEnum.SimpleBackupCopyParentWorker, kCopy}, W{JobTypeEnum.SimplePostgresBackupCopyWorker, kCopy},
    W{JobTypeEnum.RepoCopyPolicy, kCopy}, W{JobTypeEnum.StorageCopyLogWorker, kCopy},
    W{JobTypeEnum.TapeCopy, kCopy}, W{JobTypeEnum.OracleRMANBackupCopyWorker, kCopy},
    W{JobTypeEnum.SapHanaBackintBackupCopyWorker, kCopy}, W{JobTypeEnum.PluginBackupCopyPolicy, kCopy},
    W{JobTypeEnum.SapOracleBackintBackupCopyWorker, kCopy}, W{JobTypeEnum.MSSQLPluginBackupCopyWorker, kCopy},
    W{JobTypeEnum.DB2PluginBackupCopyWorker, kCopy}, W{JobTypeEnum.NasBackupCopy, kCopy},
    W{JobTypeEnum.PlatformSnapshotCopyJob, kCopy}, W{JobTypeEnum.ArchiveCopy, kCopy},
    W{JobTypeEnum.PerVmCopyBackup, kCopy},
    // replication
    W{JobTypeEnum.Replica, kReplication}, W{JobTypeEnum.RemoteReplica, kReplication},
    W{JobTypeEnum.CdpReplica, kReplication}, W{JobTypeEnum.PerVmMoveBackup, kReplication},
    // verify, archive
    W{JobTypeEnum.TapeValidate, kVerify}, W{JobTypeEnum.PlatformBackupArchieveJob, kArchive},
};
// The array takes its length from the initializer, so this sum of the group sizes (58) stops the
// build when a row is added or dropped without its count. It counts rows only: a code entered
// twice in place of another still passes.
static_assert(kJobTypes.size() == 28 + 24 + 4 + 2);

}  // namespace

// The decimal text is passed as the fallback word, so code 4, which has no row, comes back as "4"
// and can still be recognised in the record.
std::string GetJobType(uint32_t code) {
  return utils::MapCode(std::span<const W>(kJobTypes), code, std::to_string(code),
                        "Job type not defined: " + std::to_string(code));
}

// Unlike GetJobType, a miss does not hand back the input: the unknown text survives only in the
// warning. Case counts, so "Full" is a miss.
std::string GetJobLevel(const std::string& level) {
  if (level == utils::JobLevelFull) return utils::JobLevelFull;
  if (level == utils::JobLevelIncremental) return utils::JobLevelIncremental;
  utils::AddLog("Job level not defined: " + level, "warning");
  return utils::JobLevelNotDefined;
}

}  // namespace veaamV12::helpers
