#include "utils/convert.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include <date/date.h>
#include <re2/re2.h>

#include "utils/files.h"
#include "utils/logs.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace utils {

namespace {

std::optional<double> UnitFactor(const std::string& unit) {
  if (unit == "B") return 1.0;
  if (unit == "KB") return 1024.0;
  if (unit == "MB") return 1024.0 * 1024;
  if (unit == "GB") return 1024.0 * 1024 * 1024;
  if (unit == "TB") return 1024.0 * 1024 * 1024 * 1024;
  return std::nullopt;
}

std::optional<double> ParseFloat(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || (errno == ERANGE && std::isinf(d))) return std::nullopt;
  return d;
}

struct Parsed {
  date::sys_seconds utc;
  std::chrono::minutes offset{0};
};

// date::parse trips a false maybe-uninitialized warning inside its own templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<Parsed> ParseDate(const std::string& text, const std::string& layout) {
  std::istringstream in(text);
  date::sys_time<std::chrono::milliseconds> tp;
  std::chrono::minutes offset{0};
  in >> date::parse(layout, tp, offset);
  if (in.fail()) return Failf("parsing time \"{}\" as \"{}\": cannot parse", text, layout);
  in.peek();
  if (!in.eof()) return Failf("parsing time \"{}\" as \"{}\": extra text", text, layout);
  return Parsed{date::floor<std::chrono::seconds>(tp), offset};
}
#pragma GCC diagnostic pop

}  // namespace

Result<std::string> ConvertSize(const std::string& size, const std::string& unitFrom, const std::string& unitTo) {
  auto value = ParseFloat(size);
  if (!value) return Failf("Invalid size value: {}", size);
  auto from = UnitFactor(unitFrom);
  if (!from) return Failf("Unknown unit: {}", unitFrom);
  auto to = UnitFactor(unitTo);
  if (!to) return Failf("Unknown unit: {}", unitTo);
  double bytes = *value * *from / *to;
  // "%.0f": nearest whole number, exact halves to the even neighbour.
  return fmt::format("{:.0f}", std::nearbyint(bytes) == 0.0 ? 0.0 : std::nearbyint(bytes));
}

Result<int64_t> ConvertDateStringToSeconds(const std::string& date, const std::string& layoutIn) {
  auto p = ParseDate(date, layoutIn);
  if (!p) return Fail(p.error());
  return p->utc.time_since_epoch().count();
}

Result<std::string> ConvertDateStringAndIncreaseTime(const std::string& date, const std::string& layoutIn,
                                                     const std::string& layoutOut, int64_t increaseSeconds) {
  auto p = ParseDate(date, layoutIn);
  if (!p) return Fail(p.error());
  auto local = date::local_seconds((p->utc + std::chrono::seconds(increaseSeconds) + p->offset).time_since_epoch());
  std::string abbrev = p->offset.count() == 0 ? "UTC" : "";
  std::chrono::seconds off = p->offset;
  try {
    std::ostringstream os;
    date::to_stream(os, layoutOut.c_str(), local, &abbrev, &off);
    return os.str();
  } catch (const std::exception& e) {
    return Failf("formatting time as \"{}\": {}", layoutOut, e.what());
  }
}

std::string TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string ParseHtmlToString(const std::string& html) {
  static const RE2 tags("<[^>]*>");
  std::string s = html;
  RE2::GlobalReplace(&s, tags, "");
  for (auto& c : s)
    if (c == '\n') c = ' ';
  auto replaceAll = [&](std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
      out.append(s, pos, hit - pos).append(to);
    out.append(s, pos);
    s = std::move(out);
  };
  replaceAll("&lt;", "<");
  replaceAll("&gt;", ">");
  replaceAll("&amp;", "&");
  replaceAll("&quot;", "\"");
  replaceAll("&apos;", "'");
  return TrimSpace(s);
}

std::vector<std::string> SplitStringIntoParts(const std::string& s, int length) {
  std::vector<std::string> result;
  std::string current;
  std::istringstream words(s);
  for (std::string word; words >> word;) {
    if (static_cast<size_t>(std::max(length, 0)) < current.size() + word.size() + 4 || length < 0) {
      result.push_back(TrimSpace(current) + "...");
      current.clear();
    }
    current += word + " ";
  }
  if (!current.empty()) result.push_back(TrimSpace(current));
  return result;
}

bool IsDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  static const RE2 patterns[] = {
      RE2(R"(^[a-zA-Z]:\\$)"),
      RE2(R"(^[a-zA-Z]://$)"),
      RE2(R"(^[a-zA-Z]:/)"),
      RE2(R"(^[a-zA-Z]:\\[^<>:"/\\|?*]+\\$)"),
      RE2(R"(^://)"),
      RE2(R"(^\\\\)"),
      RE2(R"(^/)"),
      RE2(R"(^[a-zA-Z0-9_-]+/)"),
      RE2(R"(^[a-zA-Z0-9_-]+/[^<>:"|?*]+$)"),
      RE2(R"(^\.{1,2}/)"),
  };
  std::string t = TrimSpace(path);
  for (const auto& re : patterns)
    if (RE2::PartialMatch(t, re)) return true;
  return false;
}

bool ContainsUint64(const std::vector<uint64_t>& list, uint64_t value) {
  for (auto v : list)
    if (v == value) return true;
  return false;
}

std::string UniqueFileName(const std::string& name) {
  return name + "_" + FormatLocal(Now(), "%Y-%m-%d_%H-%M-%S") + "_";
}

Status CopyFile(const std::string& src, const std::string& dst) {
  // Only a regular file is read, never through a link, and the copy is the agent's own (0600).
  int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return Failf("open {}: {}", src, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return Failf("open {}: not a regular file", src);
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Failf("open {}: {}", dst, e == ELOOP ? "is a symbolic link" : std::strerror(e));
  }
  if (::fchmod(out, PrivateFileMode) != 0) {  // a copy left by an earlier run may have other bits
    int e = errno;
    ::close(in);
    ::close(out);
    return Failf("chmod {}: {}", dst, std::strerror(e));
  }
  char buf[65536];
  Status result = Ok();
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) { result = Failf("read {}: {}", src, std::strerror(errno)); break; }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) { result = Failf("write {}: {}", dst, std::strerror(errno)); break; }
      off += w;
    }
    if (!result) break;
  }
  ::close(in);
  if (::close(out) != 0 && result) result = Failf("close {}: {}", dst, std::strerror(errno));
  return result;
}

Status CopyDir(const std::string& src, const std::string& dst) {
  std::string target = variables::GPATH.empty() ? dst : JoinPath(JoinPath(variables::GPATH, dst), "debug");
  struct stat st{};
  if (::lstat(src.c_str(), &st) != 0) return Failf("stat {}: {}", src, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Failf("open {}: not a directory", src);
  if (auto made = MakePrivateDirs(target); !made) return made;
  DIR* d = ::opendir(src.c_str());
  if (!d) return Failf("open {}: {}", src, std::strerror(errno));
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Regular files only: a link, a folder or anything else planted in the folder is left out.
    struct stat es{};
    if (::lstat(JoinPath(src, name).c_str(), &es) == 0 && S_ISREG(es.st_mode)) files.push_back(name);
  }
  ::closedir(d);
  for (const auto& f : files)
    if (auto r = CopyFile(JoinPath(src, f), JoinPath(target, f)); !r) return r;
  return Ok();
}

}  // namespace utils
