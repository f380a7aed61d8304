/*
 * Reads an INI file into a map of sections, each a map of keys to values. LoadIni opens the file,
 * reads it whole and passes the text to ParseIni, which goes line by line and stops at the first
 * bad one. The helpers work on views into that text; strings are copied only when stored.
 */
#include "utils/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace utils {

namespace {

// '\r' counts as blank, so lines ending in "\r\n" lose it when trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts a comment that a blank and ';' start.
std::string_view CutComment(std::string_view s) {
  // Starts at 1 because it looks at the character before: "yes ; on" becomes "yes ", while "a/b;c"
  // stays whole.
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] == ';' && IsBlank(s[i - 1])) return s.substr(0, i);
  return s;
}

}  // namespace

std::string IniFile::Get(const std::string& section, const std::string& key) const {
  auto s = sections.find(section);
  if (s == sections.end()) return "";
  auto k = s->second.find(key);
  return k == s->second.end() ? "" : k->second;
}

Result<IniFile> ParseIni(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniFile out;
  // Keys before the first section line are stored under the empty name.
  std::string section;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Measured before trimming and before comments are skipped, so blanks and comment lines count
    // too.
    if (line.size() > MaxIniLine) return Failf("line {} too long", lineNo);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // The comment is cut first, so a ']' inside it can't close the section. Text after the ']'
      // is ignored.
      size_t close = CutComment(line).find(']');
      if (close == std::string_view::npos) return Failf("malformed line {}", lineNo);
      section = std::string(line.substr(1, close - 1));
      continue;
    }
    std::string_view head = CutComment(line);
    size_t eq = head.find_first_of("=:");
    if (eq == std::string_view::npos) return Failf("malformed line {}", lineNo);
    out.sections[section][std::string(Trim(line.substr(0, eq)))] = std::string(Trim(CutComment(line.substr(eq + 1))));
  }
  return out;
}

Result<IniFile> LoadIni(const std::string& path) {
  // O_NONBLOCK: a FIFO in its place must not hang the program; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failf("open {}: cannot read file", path);
  struct stat st{};
  // Checks the opened descriptor, so the file tested is the one read. A folder can be opened for
  // reading and is refused here.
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
      ::close(fd);
      return Failf("open {}: cannot read file", path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto parsed = ParseIni(text);
  if (!parsed) return Fail(Error(path + ": " + parsed.error().text()));
  return parsed;
}

}  // namespace utils
