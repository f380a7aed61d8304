#pragma once
// The service runner: reads the period from the install folder's settings.ini, then starts the updater once per
// period until SIGINT or SIGTERM.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace service {

inline constexpr std::string_view programFiles = "/usr/local/bin/";
inline constexpr std::string_view folderPath = "corvenal";
inline constexpr std::string_view config = "settings.ini";
inline constexpr std::string_view updaterName = "quenlift";

// Process-wide values, set by setup.
extern std::string myAppPath;   // the install folder
extern std::string agentPath;   // the updater that is started
extern std::string configPath;  // settings.ini in the install folder
extern int64_t minutes;         // the period as read; runService clamps it
// Held for the whole of each updater run, so runs never overlap.
extern std::mutex muStartImport;

// Where the service looks and how long its minute is. The shipped program keeps both fixed; only the test build
// takes them from the environment.
struct Options {
  std::string installDir;  // empty: programFiles joined with folderPath
  std::chrono::milliseconds minute{std::chrono::minutes(1)};
};

// The one logging operation, for results and errors alike: "2006/01/02 15:04:05 " + message + "\n", each line
// written whole. Standard error until the settings file has been read, standard output from then on.
void errorHandler(const std::string& message);
void LogToStandardOutput();

// A decimal integer with an optional sign; beyond the 64-bit range the nearest limit; anything else 0.
int64_t ParseMinutes(std::string_view text);
// 15 or less gives 15, 120 or more gives 120.
int64_t ClampMinutes(int64_t m);

// Reads [GLOBAL] TIME_TO_PULLING of the settings file at path; 0 when the file is missing or cannot be loaded
// (told on out and through the logger), and then the logger stays on standard error.
int64_t ReadMinutes(const std::string& path, std::ostream& out);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later; runService takes them
// with sigwait. Call first thing in main.
void BlockStopSignals();

void setup(const Options& options);
// Runs the ticker and the worker until SIGINT or SIGTERM, then ends the process with status 0.
[[noreturn]] void runService(const Options& options);

}  // namespace service
