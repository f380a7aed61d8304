#include "utils/convert.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

#include <date/date.h>
#include <re2/re2.h>

#include "utils/codes.h"
#include "utils/files.h"
#include "utils/logs.h"
#include "utils/times.h"
#include "variables/variables.h"

namespace utils {

namespace {

// Steps of 1024 from bytes: B 0, KB 1, MB 2, GB 3, TB 4.
std::optional<int> UnitStep(const std::string& unit) {
  if (unit == "B") return 0;
  if (unit == "KB") return 1;
  if (unit == "MB") return 2;
  if (unit == "GB") return 3;
  if (unit == "TB") return 4;
  return std::nullopt;
}

std::optional<double> UnitFactor(const std::string& unit) {
  if (auto step = UnitStep(unit)) return std::ldexp(1.0, 10 * *step);
  return std::nullopt;
}

// The common case in whole numbers: up to 15 decimal digits (exact in a double) scaled by a power of two, which
// the double arithmetic below also does exactly, halves going to the even neighbour as nearbyint does. Nothing
// when the text is not such a number or the result would not fit.
std::optional<std::string> ConvertWholeSize(const std::string& size, int stepFrom, int stepTo) {
  if (size.size() > 15) return std::nullopt;
  const auto digits = ParseDigits(size);
  if (!digits) return std::nullopt;
  const uint64_t v = *digits;
  if (stepFrom >= stepTo) {
    const int shift = 10 * (stepFrom - stepTo);
    if (shift > 0 && v > (UINT64_MAX >> shift)) return std::nullopt;
    return std::to_string(v << shift);
  }
  const int shift = 10 * (stepTo - stepFrom);
  const uint64_t q = v >> shift, r = v & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
  return std::to_string(q + ((r > half || (r == half && (q & 1))) ? 1 : 0));
}

// A decimal number only: optional sign, digits with an optional point, optional exponent. strtod alone would also
// take "nan", "inf" and hexadecimal forms.
bool IsDecimalNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

std::optional<double> ParseFloat(const std::string& s) {
  if (!IsDecimalNumber(s)) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || (errno == ERANGE && std::isinf(d))) return std::nullopt;
  return d;
}

// The shape of a text against a layout: %Y four digits, %m %d %H %M one or two, %S two digits with an optional
// fraction, %z a sign and hh, hhmm or hh:mm; any other layout character literally. A layout with another
// directive is not checked here.
bool ShapeMatches(std::string_view text, std::string_view layout) {
  size_t t = 0;
  auto digits = [&](size_t least, size_t most) {
    size_t n = 0;
    while (t < text.size() && n < most && std::isdigit(static_cast<unsigned char>(text[t]))) ++t, ++n;
    return n >= least;
  };
  for (size_t l = 0; l < layout.size(); ++l) {
    if (layout[l] != '%' || l + 1 == layout.size()) {
      if (t >= text.size() || text[t] != layout[l]) return false;
      ++t;
      continue;
    }
    switch (layout[++l]) {
      case 'Y': if (!digits(4, 4)) return false; break;
      case 'm': case 'd': case 'H': case 'M': if (!digits(1, 2)) return false; break;
      case 'S':
        if (!digits(2, 2)) return false;
        if (t < text.size() && (text[t] == '.' || text[t] == ',')) {
          ++t;
          if (!digits(1, 64)) return false;
        }
        break;
      case 'z':
        if (t >= text.size() || (text[t] != '+' && text[t] != '-')) return false;
        ++t;
        if (!digits(2, 2)) return false;
        if (t < text.size() && text[t] == ':') ++t;
        if (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])) && !digits(2, 2)) return false;
        break;
      default: return true;
    }
  }
  return t == text.size();
}

struct Parsed {
  date::sys_seconds utc;
  std::chrono::minutes offset{0};
};

// The common case without the stream reader: a layout of %Y, %m, %d, %H, %M, %S and literal characters only, a
// text with exactly four digits for %Y, two for the others, no fraction, and every field in range. Anything else
// (and so every error) is left to the full reader, which reads such a text to the same instant.
std::optional<int64_t> ReadPlainFields(std::string_view text, std::string_view layout) {
  Civil c{0, 0, 0, 0, 0, 0};
  size_t t = 0;
  auto number = [&](size_t width) -> std::optional<unsigned> {
    if (text.size() - t < width) return std::nullopt;
    auto v = ParseDigits(text.substr(t, width));
    if (!v) return std::nullopt;
    t += width;
    return static_cast<unsigned>(*v);
  };
  bool seen[6] = {};
  for (size_t l = 0; l < layout.size(); ++l) {
    if (layout[l] != '%') {
      if (t >= text.size() || text[t] != layout[l]) return std::nullopt;
      ++t;
      continue;
    }
    if (++l == layout.size()) return std::nullopt;
    const char* fields = "YmdHMS";
    const char* at = std::strchr(fields, layout[l]);
    if (!at || !*at) return std::nullopt;
    const size_t which = static_cast<size_t>(at - fields);
    if (seen[which]) return std::nullopt;
    seen[which] = true;
    auto v = number(which == 0 ? 4 : 2);
    if (!v) return std::nullopt;
    switch (which) {
      case 0: c.year = *v; break;
      case 1: c.month = *v; break;
      case 2: c.day = *v; break;
      case 3: c.hour = *v; break;
      case 4: c.minute = *v; break;
      default: c.second = *v; break;
    }
  }
  if (t != text.size() || std::find(std::begin(seen), std::end(seen), false) != std::end(seen)) return std::nullopt;
  const auto ymd = date::year(static_cast<int>(c.year)) / date::month(c.month) / date::day(c.day);
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  return FromCivil(c);
}

// date::parse trips a false maybe-uninitialized warning inside its own templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The time of day is read to the nanosecond so that up to nine fraction digits fit %S; the fraction is then
// dropped. Only the time of day is held in nanoseconds: a whole time point in them would overflow past 2262.
Result<Parsed> ParseDate(std::string_view text, std::string_view layout, bool plainFirst = true) {
  if (plainFirst)
    if (auto plain = ReadPlainFields(text, layout)) return Parsed{date::sys_seconds(std::chrono::seconds(*plain))};
  // The date library's reader does undefined arithmetic on some malformed texts (a dangling sign, stray fields),
  // so a text must have the layout's shape before it is read at all.
  if (!ShapeMatches(text, layout)) return Failf("parsing time \"{}\" as \"{}\": cannot parse", text, layout);
  std::istringstream in{std::string(text)};
  date::fields<std::chrono::nanoseconds> f{};
  f.has_tod = true;
  std::chrono::minutes offset{0};
  const std::string layoutText(layout);
  date::from_stream(in, layoutText.c_str(), f, static_cast<std::string*>(nullptr), &offset);
  if (in.fail() || !f.ymd.ok() || !f.tod.in_conventional_range())
    return Failf("parsing time \"{}\" as \"{}\": cannot parse", text, layout);
  in.peek();
  if (!in.eof()) return Failf("parsing time \"{}\" as \"{}\": extra text", text, layout);
  auto tod = date::floor<std::chrono::seconds>(f.tod.to_duration());
  return Parsed{date::sys_seconds(date::sys_days(f.ymd)) + tod - offset, offset};
}
#pragma GCC diagnostic pop

}  // namespace

Result<std::string> ConvertSize(const std::string& size, const std::string& unitFrom, const std::string& unitTo) {
  if (auto from = UnitStep(unitFrom), to = UnitStep(unitTo); from && to)
    if (auto whole = ConvertWholeSize(size, *from, *to)) return *whole;
  return detail::ConvertSizeByDouble(size, unitFrom, unitTo);
}

namespace detail {
Result<std::string> ConvertSizeByDouble(const std::string& size, const std::string& unitFrom, const std::string& unitTo) {
  auto value = ParseFloat(size);
  if (!value) return Failf("Invalid size value: {}", size);
  auto from = UnitFactor(unitFrom);
  if (!from) return Failf("Unknown unit: {}", unitFrom);
  auto to = UnitFactor(unitTo);
  if (!to) return Failf("Unknown unit: {}", unitTo);
  double bytes = *value * *from / *to;
  // "%.0f": nearest whole number, exact halves to the even neighbour; a small negative value keeps its sign ("-0").
  return fmt::format("{:.0f}", std::nearbyint(bytes));
}
}  // namespace detail

Result<int64_t> ConvertDateStringToSeconds(std::string_view date, std::string_view layoutIn) {
  auto p = ParseDate(date, layoutIn);
  if (!p) return Fail(p.error());
  return p->utc.time_since_epoch().count();
}

namespace detail {
Result<int64_t> ConvertDateStringToSecondsByStream(std::string_view date, std::string_view layoutIn) {
  auto p = ParseDate(date, layoutIn, false);
  if (!p) return Fail(p.error());
  return p->utc.time_since_epoch().count();
}
}  // namespace detail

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

namespace {

// The white-space characters beyond ASCII, as UTF-8: NEL, no-break space, ogham space mark, the spaces U+2000 to
// U+200A, line and paragraph separators, narrow no-break, medium mathematical and ideographic space. Each starts
// with a lead byte, so a match can never begin inside another character; bytes that are not valid UTF-8 never
// match.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool AsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte length of the white-space character that starts at s[pos]; 0 when none does.
size_t SpaceAt(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  if (AsciiSpace(s[pos])) return 1;
  for (auto w : kWideSpaces)
    if (s.substr(pos, w.size()) == w) return w.size();
  return 0;
}

// Byte length of the white-space character that ends just before s[end]; 0 when none does.
size_t SpaceBefore(std::string_view s, size_t end) {
  if (end == 0) return 0;
  if (AsciiSpace(s[end - 1])) return 1;
  for (auto w : kWideSpaces)
    if (end >= w.size() && s.substr(end - w.size(), w.size()) == w) return w.size();
  return 0;
}

// The words of s between runs of white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = SpaceAt(s, i); n > 0) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = SpaceAt(s.substr(0, e), b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    size_t n = SpaceBefore(s.substr(b), e - b);
    if (n == 0) break;
    e -= n;
  }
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
  for (std::string_view word : Fields(s)) {
    if (static_cast<size_t>(std::max(length, 0)) < current.size() + word.size() + 4 || length < 0) {
      result.push_back(TrimSpace(current) + "...");
      current.clear();
    }
    current.append(word).append(" ");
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
