#pragma once
// Time in and out: RFC 3339 (offsets kept as fixed zones), the report form, local-time texts, and an injectable
// clock and sleeper so tests never wait for real.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace date { class time_zone; }

namespace utils {

// A zone of a window: a fixed offset (as read from an RFC 3339 text) or a named zone of the tz database.
class Zone {
 public:
  Zone() = default;  // UTC
  static Zone UTC() { return Zone(); }
  static Zone Fixed(int offsetSeconds);
  static Result<Zone> Named(std::string_view name);
  static Zone Local();  // the process's local zone (TZ or /etc/localtime), UTC when unknown

  int OffsetAt(int64_t unixSeconds) const;
  std::string Name() const;  // "UTC", "+02:00" style for fixed offsets, or the tz name
  bool IsUTC() const { return !named_ && offset_ == 0; }
  bool operator==(const Zone& o) const { return named_ == o.named_ && offset_ == o.offset_; }

 private:
  int offset_ = 0;
  const date::time_zone* named_ = nullptr;
};

// A point in time with the zone it is shown in.
struct ZonedTime {
  int64_t unix = 0;
  Zone zone;
};

// Unix seconds of 0001-01-01T00:00:00Z, the zero time of a missing date.
inline constexpr int64_t ZeroTimeUnix = -62135596800LL;

// Civil fields of unix seconds shifted by offset seconds.
struct Civil {
  int64_t year; unsigned month, day, hour, minute, second;
};
Civil ToCivil(int64_t unixSeconds, int offsetSeconds = 0);
int64_t FromCivil(const Civil& c);  // as UTC
// A wall-clock reading taken as local time in zone. A reading that a change of offset skips or repeats gets the
// offset in force at the reading taken as UTC, unless that offset does not hold at the resulting instant.
int64_t FromCivilIn(const Civil& c, const Zone& zone);

// Calendar arithmetic in a zone, as the wall clock reads: years and months first, then days; a day past the end
// of the month runs into the next one (31 January + 1 month = 2 or 3 March).
int64_t AddDate(int64_t unixSeconds, int years, int months, int days, const Zone& zone);

// RFC 3339 with whole seconds: "Z" for UTC, else a signed hh:mm offset.
std::string FormatRFC3339(const ZonedTime& t);
// Accepts fractional seconds and "Z" or "+hh:mm" / "-hh:mm"; the offset becomes a fixed zone.
Result<ZonedTime> ParseRFC3339(std::string_view text);
// The same instant in UTC with whole seconds ("...T08:00:00Z"), plus addSeconds; the parse error as it is.
Result<std::string> RFC3339InUTC(std::string_view text, int64_t addSeconds = 0);
// Report form: "2006-01-02 15:04:05" in the time's zone.
std::string FormatReport(const ZonedTime& t);

// strftime-style text of the given Unix seconds in the process's local zone.
std::string FormatLocal(int64_t unixSeconds, const char* strftimeFormat);

// The clock and sleeper; tests swap them.
struct Clock {
  std::function<int64_t()> now;                        // Unix seconds
  std::function<void(std::chrono::milliseconds)> sleep;
};
Clock& DefaultClock();
int64_t Now();
void Sleep(std::chrono::milliseconds d);

// Current local time as "2006-01-02 15:04:05".
std::string GetDateTimeNow();

}  // namespace utils
