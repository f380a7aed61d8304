#pragma once
// Daily log files per level, the run's log stack, and fatal stops.
#include <string>
#include <string_view>

namespace utils {

inline constexpr int BACKEND_LOG_INFO = 1;
inline constexpr int BACKEND_LOG_WARNING = 2;
inline constexpr int BACKEND_LOG_ERROR = 3;
inline constexpr int STATUS_SUCCESS = 1;
inline constexpr int STATUS_ERROR = 2;

int SeverityOf(std::string_view level);  // 0 for a word outside info/warning/error

// The log folder: storage/logs, below GPATH when set.
std::string LogDir();
// Today's file of a level, e.g. storage/logs/log_error_2024-05-01.txt.
std::string LogFilePath(std::string_view level);

void MakeLog(const std::string& message, std::string_view logType);
void AddLog(const std::string& message, std::string_view logType);
void RemoveLog(std::string_view logType);

// Writes "2006/01/02 15:04:05 message" to standard error and ends the process with exit code 1.
[[noreturn]] void Fatal(const std::string& message);

// Prints "Press enter to exit..." and reads one line from standard input.
void PressEnterToExit();

// Joins path parts with single slashes; empty parts are skipped.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace utils
