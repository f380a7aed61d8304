#pragma once
// The console database's codes as the agent's words. An unknown status, type or level is warned about once per
// distinct code and gets the fallback word.
#include <cstdint>
#include <string>

namespace arcServeUDPV9 {

std::string resolveJobStatus(int64_t code);    // used for backups and restores alike
std::string resolveJobType(int64_t code);
std::string resolveJobLevel(int64_t code);     // the job's method
std::string resolveLogSeverity(int64_t code);  // never warns

}  // namespace arcServeUDPV9
