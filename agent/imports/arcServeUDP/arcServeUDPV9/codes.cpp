#include "imports/arcServeUDP/arcServeUDPV9/codes.h"

#include <fmt/format.h>

#include "utils/codes.h"
#include "utils/records.h"

namespace arcServeUDPV9 {

namespace {

using Code = utils::CodeWord<int64_t>;

constexpr Code kStatuses[] = {
    {1, "Finished"}, {2, "Canceled"},      {3, "Failed"},                {4, "Incomplete"},
    {5, "Idle"},     {7, "Crash"},         {9, "License Failed"},        {10, "Backupjob_PROC_EXIT"},
    {11, "Skipped"}, {12, "Stopped"},      {10000, "Missed"},
};

constexpr Code kTypes[] = {
    {0, utils::JobTypeBackup},      {3, utils::JobTypeBackup},       {1, utils::JobTypeRestore},
    {5, utils::JobTypeRestore},     {10, utils::JobTypeRestore},     {42, utils::JobTypeRestore},
    {2, utils::JobTypeCopy},        {8, utils::JobTypeCopy},         {91, utils::JobTypeCopy},
    {22, utils::JobTypeReplication}, {24, utils::JobTypeReplication},
};

// -1 is the console's own "no method" and is not worth a warning.
constexpr Code kLevels[] = {
    {0, utils::JobLevelFull}, {2, utils::JobLevelFull}, {3, utils::JobLevelFull},
    {4, utils::JobLevelFull}, {5, utils::JobLevelFull}, {1, utils::JobLevelIncremental},
    {-1, utils::JobLevelNotDefined},
};

constexpr Code kSeverities[] = {{1, "Information"}, {2, "Warning"}, {4, "Error"}};

}  // namespace

std::string resolveJobStatus(int64_t code) {
  return utils::MapCode<int64_t>(kStatuses, code, "Unknown", fmt::format("Status not defined: {}", code));
}

std::string resolveJobType(int64_t code) {
  return utils::MapCode<int64_t>(kTypes, code, utils::JobTypeBackup, fmt::format("Job type not defined: {}", code));
}

std::string resolveJobLevel(int64_t code) {
  return utils::MapCode<int64_t>(kLevels, code, utils::JobLevelNotDefined,
                                 fmt::format("Job level not defined: {}", code));
}

std::string resolveLogSeverity(int64_t code) {
  auto w = utils::FindCode<int64_t>(kSeverities, code);
  return w ? std::string(*w) : "Unknown";
}

}  // namespace arcServeUDPV9
