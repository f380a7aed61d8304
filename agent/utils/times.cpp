/*
 * Turns Unix seconds into text and back, with civil fields as the step between. Formatting asks
 * the zone for its offset at the instant, shifts by it in ToCivil and prints the fields; parsing
 * and calendar arithmetic go back through FromCivil, which knows no zone, and take the offset off.
 * Now, Sleep and GetDateTimeNow go through the clock in DefaultClock, so replacing its functions
 * redirects them.
 */
#include "utils/times.h"

#include <ctime>
#include <thread>

#include <date/date.h>
#include <date/tz.h>

#include "utils/codes.h"

namespace utils {

Zone Zone::Fixed(int offsetSeconds) {
  Zone z;
  z.offset_ = offsetSeconds;
  return z;
}

// An empty name and "UTC" skip the lookup, so IsUTC holds for them; any other name keeps its
// pointer and is not IsUTC, even at offset zero. locate_zone throws on an unknown name, which
// becomes the error.
Result<Zone> Zone::Named(std::string_view name) {
  if (name.empty() || name == "UTC") return Zone();
  try {
    Zone z;
    z.named_ = date::locate_zone(std::string(name));
    return z;
  } catch (const std::exception& e) {
    return Failf("unknown time zone {}: {}", name, e.what());
  }
}

Zone Zone::Local() {
  try {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      auto z = Named(tz);
      return z ? *z : Zone();
    }
    Zone z;
    z.named_ = date::current_zone();
    return z;
  } catch (const std::exception&) {
    return Zone();
  }
}

Result<std::string> LocalZoneName() {
  if (const char* tz = std::getenv("TZ")) {
    if (!*tz) return std::string("UTC");
    auto z = Zone::Named(tz);
    // An unknown TZ gives UTC, as Zone::Local does.
    return z ? std::string(tz) : std::string("UTC");
  }
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception& e) {
    return Failf("{}", e.what());
  }
}

int Zone::OffsetAt(int64_t unixSeconds) const {
  if (!named_) return offset_;
  auto info = named_->get_info(date::sys_seconds(std::chrono::seconds(unixSeconds)));
  return static_cast<int>(info.offset.count());
}

std::string Zone::Name() const {
  if (named_) return std::string(named_->name());
  if (offset_ == 0) return "UTC";
  // The sign is split off first, since dividing a negative number would put a minus on both parts:
  // -19800 gives 5 and 30, so "-05:30".
  int a = offset_ < 0 ? -offset_ : offset_;
  return fmt::format("{}{:02}:{:02}", offset_ < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

Civil ToCivil(int64_t unixSeconds, int offsetSeconds) {
  int64_t s = unixSeconds + offsetSeconds;
  // Rounding down, not towards zero, keeps rem within 0 to 86399 before 1970 too: s = -1 falls on
  // 1969-12-31 with rem 86399, so 23:59:59.
  auto days = date::floor<date::days>(date::sys_seconds(std::chrono::seconds(s)));
  date::year_month_day ymd(days);
  int64_t rem = s - std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count();
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(rem / 3600), static_cast<unsigned>((rem % 3600) / 60),
               static_cast<unsigned>(rem % 60)};
}

int64_t FromCivil(const Civil& c) {
  date::sys_days d = date::year(static_cast<int>(c.year)) / date::month(c.month) / date::day(c.day);
  return std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count() + c.hour * 3600LL +
         c.minute * 60LL + c.second;
}

int64_t FromCivilIn(const Civil& c, const Zone& zone) {
  int64_t asUtc = FromCivil(c);
  // The inner lookup only guesses the offset; the outer one asks again at the instant that guess
  // leads to. Berlin, 2024-03-31 01:30: at 01:30Z summer time gives 7200, but 23:30Z the day
  // before has 3600, so the result is 00:30Z.
  return asUtc - zone.OffsetAt(asUtc - zone.OffsetAt(asUtc));
}

static std::string FormatCivil(const Civil& c, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", c.year, c.month, c.day, sep, c.hour, c.minute, c.second);
}

std::string FormatRFC3339(const ZonedTime& t) {
  int off = t.zone.OffsetAt(t.unix);
  std::string out = FormatCivil(ToCivil(t.unix, off), 'T');
  if (off == 0) return out + "Z";
  int a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

std::string FormatReport(const ZonedTime& t) { return FormatCivil(ToCivil(t.unix, t.zone.OffsetAt(t.unix)), ' '); }

Result<ZonedTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Failf("parsing time \"{}\" as RFC 3339: cannot parse", s); };
  auto num = [&](size_t pos, size_t len, unsigned& out) {
    if (pos + len > s.size()) return false;
    auto v = ParseDigits(s.substr(pos, len));
    if (v) out = static_cast<unsigned>(*v);
    return v.has_value();
  };
  unsigned y, mo, d, h, mi, se;
  // Twenty characters are the 19 of date and time plus a one-letter zone, so positions up to 18
  // exist before they are read.
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
      s[16] != ':' || !num(17, 2, se))
    return bad();
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return bad();
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    unsigned oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = static_cast<int>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  date::year_month_day ymd{date::year(static_cast<int>(y)), date::month(mo), date::day(d)};
  // Well-formed text can still name no real time, such as month 13 or 30 February; second 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return Failf("parsing time \"{}\": value out of range", s);
  ZonedTime t;
  t.unix = FromCivil(Civil{y, mo, d, h, mi, se}) - offset;
  // "+00:00" becomes equal to UTC and so prints as "Z".
  t.zone = Zone::Fixed(offset);
  return t;
}

std::string FormatLocal(int64_t unixSeconds, const char* f) {
  std::time_t tt = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[128];
  // strftime returns 0 when the text and its NUL do not fit in buf, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, f, &tm);
  return std::string(buf, n);
}

Clock& DefaultClock() {
  static Clock c{
      [] { return static_cast<int64_t>(std::time(nullptr)); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  return c;
}

int64_t Now() { return DefaultClock().now(); }
void Sleep(std::chrono::milliseconds d) { DefaultClock().sleep(d); }

std::string GetDateTimeNow() { return FormatLocal(Now(), "%Y-%m-%d %H:%M:%S"); }

int64_t AddDate(int64_t unixSeconds, int years, int months, int days, const Zone& zone) {
  Civil c = ToCivil(unixSeconds, zone.OffsetAt(unixSeconds));
  int64_t m = static_cast<int64_t>(c.month) - 1 + months;
  // Division rounds down for negative months: May minus 13 months has m = -9, so the year moves by
  // -(20 / 12) = -1 and the month index becomes 3, April.
  int64_t y = c.year + years + (m >= 0 ? m / 12 : -((11 - m) / 12));
  m = ((m % 12) + 12) % 12;
  // Days are counted from the first, so an overlong day runs on: 31 January 2024 plus one month is
  // 1 February plus 30 days, 2 March.
  Civil first{y, static_cast<unsigned>(m + 1), 1, c.hour, c.minute, c.second};
  int64_t wall = FromCivil(first) + (static_cast<int64_t>(c.day) - 1 + days) * 86400;
  // wall is a clock reading, not an instant; the zone's offset is looked up afresh for the new
  // date.
  return FromCivilIn(ToCivil(wall, 0), zone);
}

Result<std::string> RFC3339InUTC(std::string_view text, int64_t addSeconds) {
  auto t = ParseRFC3339(text);
  if (!t) return Fail(t.error());
  return FormatRFC3339({t->unix + addSeconds, Zone::UTC()});
}

}  // namespace utils
