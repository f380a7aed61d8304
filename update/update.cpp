/*
 * Keeps an installed agent current and then runs one import pass. Run asks the agent for its
 * version by launching it, reads the published version over HTTP, and downloads only when the two
 * texts differ. The published version is stored in the Updater, because both the download address
 * and the check of the downloaded file depend on it, so it has to be fetched first. A download is
 * written beside the agent, executed once as a trial, and renamed over the agent only after that
 * trial succeeds. Failures travel back as error values, and a failed step ends the sequence before
 * the import pass.
 */
#include "update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "http/client.h"
#include "utils/child_process.h"
#include "utils/convert.h"
#include "utils/paths.h"

namespace update {

namespace {

// Reads errno, so call it straight after the failing system call, before anything else can
// overwrite the value.
utils::Error SysError(std::string_view what, const std::string& path) {
  return utils::Error(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

// One write may take only part of the data: if 4 of 10 bytes are accepted, the loop goes round
// with the remaining 6. An interrupted call is retried, and a return of zero counts as failure so
// the loop cannot spin.
utils::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return utils::Fail(SysError("write", path));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return utils::Ok();
}

// The temporary file goes away on every way out unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  bool kept = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !kept) ::unlink(path.c_str());
  }
  utils::Status Close() {
    // The member is cleared before closing, so the destructor does not close the same descriptor
    // again, even when close reports an error.
    int f = fd;
    fd = -1;
    if (::close(f) != 0) return utils::Fail(SysError("close", path));
    return utils::Ok();
  }
};

// Only 2xx counts: a redirect status that reaches this point is a failure, just like 404.
bool IsSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string RootURL(std::string_view host) {
  if (host.empty()) return "";
  return fmt::format("https://{}/corvenal/agent/", host);
}

std::string AgentFile(const std::string& currentPath) {
  // Kept apart from the cleaned branch because cleaning would drop the leading "./".
  if (currentPath.empty()) return "./" + std::string(agent);
  return utils::CleanPath(currentPath + "/" + std::string(agent));
}

std::vector<std::string> AgentArgs(const std::string& arg, const std::string& currentPath) {
  if (currentPath.empty()) return {arg};
  return {arg, "--path=" + currentPath};
}

std::string DownloadAddress(const std::string& rootURL, const std::string& version) {
  // The version is one folder name: whatever it holds, it cannot reach another place on the server.
  return rootURL + http::PathSegmentEscape(version) + "/Linux/X86_64/" + std::string(agent);
}

utils::Result<std::string> FirstLine(std::string_view body) {
  // Without a line break, end is npos and substr returns the whole body, so an unterminated text
  // is still one line.
  size_t end = body.find('\n');
  std::string_view line = body.substr(0, end);
  if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Measured after the carriage return is removed, so 65536 characters followed by CRLF still
  // pass.
  if (line.size() > maxVersionLine)
    return utils::Failf("the first line of {} is longer than {} bytes", versionFile, maxVersionLine);
  return std::string(line);
}

utils::Result<std::string> Updater::getCurrentVersion() {
  auto out = callImportAgent("--version");
  if (!out) return utils::Fail(out.error());
  return utils::TrimSpace(*out);
}

utils::Result<std::string> Updater::getLatestVersion() {
  // Without this check the request would go to the bare "version.txt". Run downloads only after
  // this method succeeds, so the check covers the download address too.
  if (s_.rootURL.empty())
    return utils::Failf("no release host was set when quenlift was built (QUENLIFT_RELEASE_HOST)");
  http::Request req{.method = "GET", .url = s_.rootURL + std::string(versionFile)};
  req.connectTimeout = s_.connectTimeout;
  req.timeout = s_.versionTimeout;
  req.proxyFromEnvironment = true;
  req.caFile = s_.caFile;
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  // An error page is not a version text.
  if (!IsSuccess(res->status))
    return utils::Fail(utils::Error::WithStatus(
        fmt::format("Get \"{}\": status {}", http::SafeURL(req.url), res->status), static_cast<int>(res->status)));
  auto line = FirstLine(res->body);
  if (!line) return utils::Fail(line.error());
  // Stored only on success; processUpdate and downloadFile read it later.
  latestVersion_ = *line;
  return latestVersion_;
}

utils::Result<bool> Updater::isUpdated() {
  // The installed agent is asked first, so one that cannot run ends the check before any network
  // request.
  auto current = getCurrentVersion();
  if (!current) return utils::Fail(utils::Wrapf(current.error(), "Error while calling agent: : {}"));
  auto latest = getLatestVersion();
  if (!latest) return utils::Fail(utils::Wrapf(latest.error(), "failed to get latest version: {}"));
  return *current == *latest;
}

// Needs an earlier successful getLatestVersion, which supplies the version folder in the address.
utils::Status Updater::processUpdate() {
  return downloadFile(DownloadAddress(s_.rootURL, latestVersion_), AgentFile(s_.currentPath));
}

utils::Status Updater::downloadFile(const std::string& url, const std::string& file) {
  http::Request req{.method = "GET", .url = url};
  req.connectTimeout = s_.connectTimeout;
  req.timeout = s_.downloadTimeout;
  req.proxyFromEnvironment = true;
  req.caFile = s_.caFile;
  auto res = http::Send(req);
  if (!res) return utils::Fail(res.error());
  if (!IsSuccess(res->status))
    return utils::Fail(utils::Error::WithStatus(fmt::format("Get \"{}\": status {}", http::SafeURL(url), res->status),
                                                static_cast<int>(res->status)));

  struct stat installed {};
  // The agent must already exist: its mode is read here and given to the replacement further down.
  if (::stat(file.c_str(), &installed) != 0) return utils::Fail(SysError("stat", file));

  // Beside the agent, so the final rename never crosses file systems; private (0600) until it is checked.
  std::string dir = std::filesystem::path(file).parent_path().string();
  // A path of "." gives the file "quenmar", which has no parent part, so the current folder is
  // named explicitly.
  if (dir.empty()) dir = ".";
  TempFile tmp;
  std::string name = dir + "/." + std::string(agent) + ".download-XXXXXX";
  // mkostemp overwrites the X's in name with the real suffix, so the path is handed to tmp only
  // after it succeeds; on failure the destructor has nothing to remove.
  tmp.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (tmp.fd < 0) return utils::Fail(SysError("create temporary file in", dir));
  tmp.path = name;
  if (auto st = WriteAll(tmp.fd, res->body, tmp.path); !st) return st;
  // The whole release was held in memory; it is given back before the child process runs.
  res->body.clear();
  res->body.shrink_to_fit();
  // The owner needs execute permission for the trial run; the installed mode comes later.
  if (::fchmod(tmp.fd, 0700) != 0) return utils::Fail(SysError("chmod", tmp.path));
  if (::fsync(tmp.fd) != 0) return utils::Fail(SysError("sync", tmp.path));
  // Closed before it runs: a file still open for writing cannot be executed.
  if (auto st = tmp.Close(); !st) return st;

  // The release location serves no checksum or signature; the check is that the release runs here and is the
  // version that was published.
  auto reported = utils::RunChild(tmp.path, AgentArgs("--version", s_.currentPath), s_.checkTimeout);
  if (!reported)
    return utils::Fail(utils::Wrapf(reported.error(), "the downloaded release does not run with --version: {}"));
  // Both sides are trimmed because the published line keeps its blanks: "1.5.20  " matches a
  // release that prints "1.5.20".
  if (utils::TrimSpace(*reported) != utils::TrimSpace(latestVersion_))
    return utils::Failf("the downloaded release reports version \"{}\" instead of \"{}\"", utils::TrimSpace(*reported),
                        latestVersion_);

  // Closing gave up the descriptor, so the file is opened again; read-only is enough for fchmod
  // and fsync. O_NOFOLLOW makes the open fail if the name has become a symbolic link.
  tmp.fd = ::open(tmp.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (tmp.fd < 0) return utils::Fail(SysError("open", tmp.path));
  // The mask drops the file type and keeps the permission and special bits: 0100755 becomes 0755.
  if (::fchmod(tmp.fd, installed.st_mode & 07777) != 0) return utils::Fail(SysError("chmod", tmp.path));
  // Flushes the new mode before the rename makes the file visible as the agent.
  if (::fsync(tmp.fd) != 0) return utils::Fail(SysError("sync", tmp.path));
  if (auto st = tmp.Close(); !st) return st;
  if (::rename(tmp.path.c_str(), file.c_str()) != 0)
    return utils::Failf("rename {} to {}: {}", tmp.path, file, std::strerror(errno));
  // The temporary name no longer exists, so the destructor must not try to unlink it.
  tmp.kept = true;
  // The new agent is in place; syncing the folder only makes the rename survive a power loss, so a failure
  // here does not undo the update.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return utils::Ok();
}

utils::Result<std::string> Updater::callImportAgent(const std::string& arg) {
  return utils::RunChild(AgentFile(s_.currentPath), AgentArgs(arg, s_.currentPath));
}

utils::Result<std::string> Run(const Settings& s) {
  Updater u(s);
  auto updated = u.isUpdated();
  if (!updated) return utils::Fail(updated.error());
  if (!*updated) {
    if (auto st = u.processUpdate(); !st) return utils::Fail(utils::Wrapf(st.error(), "failed to download file: {}"));
  }
  // Reached with either the unchanged agent or the one just installed, since both live at the same
  // path.
  auto out = u.callImportAgent("--mode=increment");
  if (!out) return utils::Fail(utils::Wrapf(out.error(), "Error while calling agent: : {}"));
  return out;
}

}  // namespace update
