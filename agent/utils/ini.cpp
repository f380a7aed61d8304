#include "utils/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace utils::ini {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts a comment that a blank and ';' start.
std::string_view CutComment(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] == ';' && IsBlank(s[i - 1])) return s.substr(0, i);
  return s;
}

}  // namespace

Result<Sections> Parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Sections out;
  std::string section;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.size() > MaxLine) return Failf("line {} too long", lineNo);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = CutComment(line).find(']');
      if (close == std::string_view::npos) return Failf("malformed line {}", lineNo);
      section = std::string(line.substr(1, close - 1));
      out.try_emplace(section);
      continue;
    }
    std::string_view head = CutComment(line);
    size_t eq = head.find_first_of("=:");
    if (eq == std::string_view::npos) return Failf("malformed line {}", lineNo);
    std::string key(Trim(line.substr(0, eq)));
    out[section][key] = std::string(Trim(CutComment(line.substr(eq + 1))));
  }
  return out;
}

Result<Sections> Load(const std::string& path) {
  // O_NONBLOCK: a FIFO in its place must not hang the agent; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failf("open {}: {}", path, std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failf("{}: not a regular file", path);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Failf("read {}: {}", path, std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto parsed = Parse(text);
  if (!parsed) return Fail(Error(path + ": " + parsed.error().text()));
  return parsed;
}

std::string Get(const Sections& s, const std::string& section, const std::string& key) {
  auto sec = s.find(section);
  if (sec == s.end()) return "";
  auto it = sec->second.find(key);
  return it == sec->second.end() ? "" : it->second;
}

}  // namespace utils::ini
