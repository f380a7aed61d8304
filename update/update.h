#pragma once
// quenlift: brings the agent beside it to the newest published release, then runs one import pass.
//
//   update::Settings s{.currentPath = "/opt/corvenal", .rootURL = update::RootURL("releases.example.com")};
//   auto out = update::Run(s);            // the import pass's output, or the fatal message as the error's text
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace update {

inline constexpr std::string_view versionFile = "version.txt";
inline constexpr std::string_view agent = "quenmar";
// Longest first line of the version text that is read.
inline constexpr size_t maxVersionLine = 64 * 1024;

struct Settings {
  std::string currentPath;  // the path flag: folder of the agent, passed on as "--path="
  std::string rootURL;      // release location, ends with '/'; empty when the build named no host
  std::string caFile{};     // test builds only: the CA the release stand-in's certificate comes from
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds versionTimeout{std::chrono::seconds(60)};
  // A stalled server must not hold the service runner's lock for ever.
  std::chrono::milliseconds downloadTimeout{std::chrono::minutes(15)};
  // How long a downloaded release may take to tell its version.
  std::chrono::milliseconds checkTimeout{std::chrono::seconds(60)};
};

// "https://" + host + "/corvenal/agent/"; "" for an empty host.
std::string RootURL(std::string_view host);

// The agent file: "./quenmar" without a path, else the cleaned join of the path and "quenmar".
std::string AgentFile(const std::string& currentPath);
// arg, then "--path=" and the path exactly as given when there is one.
std::vector<std::string> AgentArgs(const std::string& arg, const std::string& currentPath);
// The release of a version: rootURL + version + "/Linux/X86_64/" + "quenmar", nothing added between; the
// version is percent-encoded as one path segment.
std::string DownloadAddress(const std::string& rootURL, const std::string& version);
// The first line of the version text without its line break (and a carriage return before it); nothing else is
// trimmed. A first line longer than maxVersionLine is an error.
utils::Result<std::string> FirstLine(std::string_view body);

class Updater {
 public:
  explicit Updater(Settings s) : s_(std::move(s)) {}

  // The installed agent's "--version" output, white space trimmed at both ends.
  utils::Result<std::string> getCurrentVersion();
  // The first line of the published version text; also kept as latestVersion().
  utils::Result<std::string> getLatestVersion();
  // Installed and published versions identical, byte for byte. The error is already the fatal message.
  utils::Result<bool> isUpdated();
  // Fetches the newest release and puts it in place of the agent.
  utils::Status processUpdate();
  // Fetches url into a temporary file beside file, checks that it runs and reports latestVersion(), and only
  // then renames it over file with file's mode. On failure file is untouched and no temporary file is left.
  utils::Status downloadFile(const std::string& url, const std::string& file);
  // Runs the agent with arg (and "--path=") and returns its whole standard output.
  utils::Result<std::string> callImportAgent(const std::string& arg);

  const std::string& latestVersion() const { return latestVersion_; }

 private:
  Settings s_;
  std::string latestVersion_;
};

// The main sequence: version check, update when the versions differ, one import pass. The output of the pass,
// or an error whose text is the fatal message ("Error while calling agent: : ...", "failed to get latest
// version: ...", "failed to download file: ...").
utils::Result<std::string> Run(const Settings& s);

}  // namespace update
