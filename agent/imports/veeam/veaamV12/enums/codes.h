/*
 * Holds the integers the importer reads as states and types, and two small wrappers that turn a
 * state into its word. A caller puts the raw code in value and calls GetStatus, which searches the
 * matching table in codes.cpp and falls back to "Unknown". The two state families number their
 * cases differently, so a code must stay with its own wrapper: 2 means failed in both, but a
 * warning is 3 for a job result and 1 for a log line. Job types have no wrapper; they are members
 * of one constant object, filled by position.
 */
#pragma once
// The product's numeric codes: job results, log-line states and job types.
#include <cstdint>
#include <string>

namespace veaamV12::enums {

// The result of a job session or restore session.
struct JobStatusEnum {
  // The default 0 is also the Success code, so an object whose value was never set reads
  // "Success". The type is unsigned: storing -1 wraps to 65535, which equals JobStatusNotReadable,
  // but storing -65536 wraps to 0 and would read as a success, so negatives have to be caught
  // before the assignment.
  uint16_t value = 0;
  // Searches kJobStatus for an exact match, and the result is a fresh string the caller owns. It
  // cannot fail: 6 gives "Pending" and 7, which has no row, gives "Unknown".
  std::string GetStatus() const;
};
// The numbering has gaps at 1 and 4, and both read as "Unknown". A new code needs a constant here
// and a row in kJobStatus; with the constant alone GetStatus would go on answering "Unknown".
inline constexpr uint16_t JobStatusSuccess = 0;
inline constexpr uint16_t JobStatusFailed = 2;
inline constexpr uint16_t JobStatusWarning = 3;
inline constexpr uint16_t JobStatusInProgress = 5;
inline constexpr uint16_t JobStatusPending = 6;
// What a NULL or negative result reads as: a code of no table, so it is reported "Unknown", never "Success".
inline constexpr uint16_t JobStatusNotReadable = 0xFFFF;

// The state of one session log line.
struct JobStatusLogEnum {
  // Signed and 64 bits wide, because -1 is a real state here and the lowest 64-bit value marks an
  // unreadable one. The default 0 reads "ESucceeded".
  int64_t value = 0;
  // Works like the job result lookup but on kLogStatus, so the word carries the leading E: 2 gives
  // "EFailed", and ENotReadable, which has no row, gives "Unknown".
  std::string GetStatus() const;
};
// A known state with its own word, unlike a job result of -1, which is reported as "Unknown".
inline constexpr int64_t ENone = -1;
inline constexpr int64_t ESucceeded = 0;
inline constexpr int64_t EWarning = 1;
inline constexpr int64_t EFailed = 2;
// A log state that cannot be read (a NULL from a node whose word is none of the four).
inline constexpr int64_t ENotReadable = INT64_MIN;

// A plain struct of integers instead of an enum, so its members compare directly with an unsigned
// number read from a row. The members have no defaults and no values of their own; the order of
// declaration is what ties each one to its number in JobTypeEnum below. Inserting, removing or
// moving a member here without the same change in that list shifts the number of every member
// after it.
struct jobTypeEnum {
  uint32_t Backup;
  uint32_t Replica;
  uint32_t Copy;
  uint32_t DRV;
  uint32_t RestoreVm;
  uint32_t RestoreVmFiles;
  uint32_t RestoreFiles;
  uint32_t Failover;
  uint32_t QuickMigration;
  uint32_t UndoFailover;
  uint32_t FileLevelRestore;
  uint32_t LinuxFileLevelRestore;
  uint32_t InstantRecovery;
  uint32_t RestoreHdd;
  uint32_t Failback;
  uint32_t PermanentFailover;
  uint32_t UndoFailback;
  uint32_t CommitFailback;
  uint32_t ShellRun;
  uint32_t VolumesDiscover;
  uint32_t HvCtpRescan;
  uint32_t CatCleanup;
  uint32_t SanRescan;
  uint32_t CreateSanSnapshot;
  // Position 24 and value 24. Up to VcdVmRestore, which is 42, a member's value equals its
  // zero-based position.
  uint32_t FileTapeBackup;
  uint32_t FileTapeRestore;
  uint32_t TapeValidate;
  uint32_t TapeInventory;
  uint32_t VmTapeBackup;
  uint32_t VmTapeRestore;
  uint32_t SanMonitor;
  uint32_t DeleteSanSnapshot;
  uint32_t TapeErase;
  uint32_t TapeEject;
  uint32_t TapeExport;
  uint32_t TapeImport;
  uint32_t TapeCatalog;
  uint32_t TapeLibrariesDiscover;
  uint32_t PowerShellScript;
  uint32_t VmReconfig;
  uint32_t VmStart;
  uint32_t VcdVAppRestore;
  uint32_t VcdVmRestore;
  // Here position and value part: this is the 44th member, at position 43, but its value is 46.
  // From this point a value has to be looked up in the list and cannot be counted.
  uint32_t HierarchyScan;
  uint32_t ViVmConsolidation;
  uint32_t ApplicationLevelRestore;
  uint32_t RemoteReplica;
  uint32_t BackupSync;
  uint32_t SqlLogBackup;
  uint32_t LicenseAutoUpdate;
  uint32_t OracleLogBackup;
  uint32_t TapeMarkAsFree;
  uint32_t TapeDeleteFromLibrary;
  uint32_t TapeMoveToMediaPool;
  // Not the same type as TapeCatalog above: that one is 36, this one is 58.
  uint32_t TapeCatalogue;
  uint32_t StorageCopyPolicy;
  uint32_t StorageCopyWorker;
  uint32_t StorageCopyParentWorker;
  uint32_t SimpleBackupCopyWorker;
  uint32_t QuickMigrationCheck;
  // Value 65, the policy side of a backup copy; SimpleBackupCopyWorker, two members earlier, is
  // 63.
  uint32_t SimpleBackupCopyPolicy;
  uint32_t SimpleSqlBackupCopyWorker;
  uint32_t SimpleOracleBackupCopyWorker;
  uint32_t SimpleBackupCopyParentWorker;
  uint32_t SimplePostgresBackupCopyWorker;
  uint32_t RepoCopyPolicy;
  uint32_t PostgreSqlLogBackup;
  uint32_t UnarchiveSanSnapshot;
  uint32_t HealthCheck;
  uint32_t StorageCopyLogWorker;
  uint32_t EntraIdItemBackup;
  uint32_t EntraIdRestore;
  uint32_t EntraIdCreateRepository;
  uint32_t EntraIdUpdateRepository;
  uint32_t EntraIdRemoveRepository;
  uint32_t EntraIdRescanRepository;
  uint32_t RemoveEntraIdRestorePoints;
  uint32_t EntraIdUpgradeRepository;
  uint32_t ConfBackup;
  uint32_t ConfRestore;
  uint32_t ConfResynchronize;
  uint32_t WaGlobalDedupFill;
  uint32_t DatabaseMaintenance;
  uint32_t RepositoryMaintenance;
  uint32_t InfrastructureRescan;
  uint32_t DiskInstantRecovery;
  uint32_t DiskInstantPublishingViaNfs;
  uint32_t DiskInstantPublishingViaMount;
  uint32_t MountServiceMount;
  uint32_t InstantFileShareRestore;
  uint32_t CheckRootSecurityInfoForNasBackup;
  uint32_t FileShareMigration;
  uint32_t FirstClassDiskInstantRestore;
  uint32_t FirstClassDiskQuickMigration;
  uint32_t HvLabDeploy;
  uint32_t HvLabDelete;
  uint32_t FailoverPlan;
  uint32_t UndoFailoverPlan;
  uint32_t FailoverPlanTask;
  uint32_t UndoFailoverPlanTask;
  uint32_t PlannedFailover;
  uint32_t ViLabDeploy;
  uint32_t ViLabDelete;
  uint32_t ViLabStart;
  uint32_t Cloud;
  uint32_t CloudApplDeploy;
  uint32_t HardwareQuotasProcessing;
  uint32_t ReconnectVpn;
  uint32_t DisconnectVpn;
  uint32_t OrchestratedTask;
  uint32_t ViReplicaRescan;
  uint32_t ExternalRepositoryMaintenance;
  uint32_t DeleteBackup;
  uint32_t CloudProviderRescan;
  uint32_t CdpReplica;
  uint32_t AzureApplDeploy;
  uint32_t TapeTenantRestore;
  uint32_t TapeCopy;
  uint32_t TapeDeletedObjectsCleanUp;
  // A type with its own number, 666, and not a fallback: a number missing from the list does not
  // turn into this member.
  uint32_t Unknown;
  uint32_t EndpointBackup;
  uint32_t EndpointRestore;
  uint32_t BackupCacheSync;
  uint32_t EndpointSqlLogBackup;
  uint32_t EndpointOracleLogBackup;
  uint32_t EndpointPostgreSqlLogBackup;
  uint32_t OracleRMANBackup;
  uint32_t SapHanaBackintBackup;
  uint32_t OracleRMANRestore;
  uint32_t SapHanaBackintRestore;
  uint32_t OracleRMANBackupCopyWorker;
  uint32_t SapHanaBackintBackupCopyWorker;
  uint32_t PluginBackupCopyPolicy;
  uint32_t SapOracleBackintBackup;
  uint32_t SapOracleBackintRestore;
  uint32_t SapOracleBackintBackupCopyWorker;
  uint32_t MSSQLPluginBackup;
  uint32_t MSSQLPluginRestore;
  uint32_t MSSQLPluginBackupCopyWorker;
  uint32_t DB2PluginBackup;
  uint32_t DB2PluginRestore;
  uint32_t DB2PluginBackupCopyWorker;
  uint32_t DbPluginMetaUpgradeJob;
  uint32_t CloudBackup;
  uint32_t RestoreVirtualDisks;
  uint32_t RestoreAgentVolumes;
  uint32_t InfraItemSave;
  uint32_t InfraItemUpgrade;
  uint32_t InfraItemDelete;
  uint32_t AzureWinProxySave;
  uint32_t FileServerSave;
  uint32_t CdpClustersDeploy;
  uint32_t CdpVcdDeploy;
  uint32_t VmsLinuxTransportMgmt;
  uint32_t FileLevelRestoreByEnterprise;
  uint32_t RepositoryEvacuate;
  uint32_t LogsExport;
  uint32_t InfraStatistic;
  uint32_t BackgroundOperation;
  uint32_t AzureVmRestore;
  uint32_t AzureInstantRestore;
  uint32_t AzureInstantRestoreMigration;
  uint32_t AzureInstantRestoreSwitchover;
  uint32_t EpAgentManagement;
  uint32_t EpAgentDiscoveryObsolete;
  uint32_t EpAgentPolicy;
  uint32_t EpAgentBackup;
  uint32_t EpAgentTestCreds;
  uint32_t EpAgentDiscovery;
  uint32_t Retention;
  uint32_t EpAgentOperationBackupNow;
  uint32_t EpAgentOperationActiveFull;
  uint32_t EpAgentOperationStopBackup;
  uint32_t EpAgentOperationPurgeCache;
  uint32_t EpPluginPolicy;
  uint32_t EpPluginPolicyLog;
  uint32_t EpMongoDbParentBackup;
  uint32_t EpMongoDbBackup;
  uint32_t EpMongoDbBackupLog;
  uint32_t NasBackup;
  uint32_t NasBackupBrowse;
  uint32_t NasRestore;
  uint32_t NasBackupCopy;
  uint32_t NasDownloadMeta;
  uint32_t NasSyncState;
  uint32_t NasRelocateBackup;
  uint32_t NasHealthCheckBackup;
  uint32_t NasBackupDump;
  uint32_t VmbApiPolicyTempJob;
  uint32_t PlatformSnapshotJob;
  uint32_t PlatformBackupJob;
  uint32_t PlatformSnapshotCopyJob;
  uint32_t PlatformServiceJob;
  uint32_t PlatformBackupArchieveJob;
  uint32_t PlatformIndexing;
  // Jumps from 15005 to 15019, so the block of platform jobs is not contiguous.
  uint32_t PlatformExternalHealthcheck;
  uint32_t AmazonRestore;
  uint32_t StagedRestore;
  uint32_t ArchiveBackup;
  uint32_t ArchiveRehydration;
  uint32_t ArchiveSync;
  uint32_t ArchiveCopy;
  uint32_t ArchiveFreezing;
  uint32_t PublishBackup;
  uint32_t CloudBinArchiveTierDownload;
  uint32_t DirectBackupSync;
  uint32_t HvStagedRestore;
  uint32_t VbkExport;
  uint32_t GuestScriptingConnect;
  uint32_t ForeignTransform;
  uint32_t AuditZip;
  uint32_t CustomPlatformRestoreVm;
  uint32_t CustomPlatformDiskRestore;
  uint32_t CustomPlatformFileLevelRestore;
  uint32_t CustomPlatformBackupDataRetrieval;
  uint32_t CustomPlatformConfigurationRestore;
  uint32_t SwitchReplicaToProduction;
  uint32_t RestAutomation;
  uint32_t GoogleRestore;
  uint32_t PerVmParentBackup;
  uint32_t PerVmBackupUpgradeJob;
  uint32_t PerVmMoveBackup;
  uint32_t PerVmCopyBackup;
  uint32_t RepairDbPluginBackup;
  uint32_t SimpleCopyExternalBackupWatcher;
  uint32_t BestPracticeAnalyzer;
  uint32_t MalwareDetection;
  uint32_t SureBackupLite;
  uint32_t SureBackupLiteAdHoc;
  uint32_t KmsKeyRotation;
  uint32_t CheckpointRemoval;
  // The last member takes the last value, 666666. Checking this pair and a few in the middle, such
  // as Cloud with 300 and NasBackup with 13000, shows quickly whether the two lists still line up
  // after an edit.
  uint32_t ShadowAncillarySession;
};

// The values are matched to the members of jobTypeEnum purely by position. One value too many does
// not compile, but one too few does: the members left over at the end become 0 without an error
// and then equal Backup. The values rise strictly, so no two members share a number; a repeated or
// falling value after an edit is a sign of a slip. Being inline, the object is the same one in all
// sources that include this header.
inline constexpr jobTypeEnum JobTypeEnum{
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    10,
    11,
    12,
    13,
    14,
    15,
    16,
    17,
    18,
    19,
    20,
    21,
    22,
    23,
    24,
    25,
    26,
    27,
    28,
    29,
    30,
    31,
    32,
    33,
    34,
    35,
    36,
    37,
    38,
    39,
    40,
    41,
    42,
    46,
    47,
    48,
    50,
    51,
    52,
    53,
    54,
    55,
    56,
    57,
    58,
    60,
    61,
    62,
    63,
    64,
    65,
    68,
    69,
    70,
    71,
    73,
    74,
    75,
    76,
    77,
    78,
    79,
    80,
    81,
    82,
    83,
    84,
    85,
    100,
    101,
    102,
    103,
    104,
    105,
    106,
    110,
    111,
    112,
    113,
    120,
    121,
    122,
    130,
    131,
    200,
    201,
    202,
    203,
    204,
    205,
    206,
    207,
    208,
    209,
    300,
    301,
    302,
    303,
    304,
    305,
    306,
    307,
    308,
    309,
    316,
    401,
    500,
    501,
    502,
    666,
    4000,
    4005,
    4010,
    4020,
    4021,
    4022,
    4030,
    4031,
    4032,
    4033,
    4035,
    4037,
    4038,
    4040,
    4041,
    4042,
    4043,
    4044,
    4045,
    4046,
    4047,
    4048,
    4100,
    5000,
    6000,
    6001,
    7000,
    7001,
    7002,
    7003,
    7004,
    7100,
    7101,
    7200,
    8000,
    9000,
    10000,
    10001,
    10002,
    11000,
    11100,
    11101,
    11102,
    12000,
    12001,
    12002,
    12003,
    12004,
    12005,
    12006,
    12007,
    12008,
    12009,
    12010,
    12100,
    12101,
    12110,
    12111,
    12112,
    13000,
    13001,
    13002,
    13003,
    13004,
    13005,
    13006,
    13007,
    13008,
    14000,
    15000,
    15001,
    15002,
    15003,
    15004,
    15005,
    15019,
    16000,
    17000,
    18000,
    18001,
    18003,
    18004,
    18005,
    18006,
    18007,
    18008,
    19000,
    20000,
    21000,
    22000,
    23000,
    24000,
    24001,
    24002,
    24003,
    24004,
    25000,
    26000,
    27000,
    28000,
    28100,
    28200,
    28201,
    28300,
    30000,
    31000,
    32000,
    33000,
    33001,
    33100,
    33200,
    666666
};

}  // namespace veaamV12::enums
