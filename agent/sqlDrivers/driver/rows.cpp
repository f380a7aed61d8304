/*
 * Turns result cells, held as text or raw bytes, into typed values and runs row handlers over a
 * cursor. Next pulls a row from the driver's Fetch into row_; the typed readers then take a cell
 * through CellAt, refuse NULL and convert the rest. A fetch failure is kept in err_ and ends the
 * walk for good, and RunHandler reports it when the handler itself returned no error.
 */
#include <cctype>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "sqlDrivers/driver/driver.h"
#include "utils/uuid.h"

namespace sqlDrivers {

namespace {

// The result is a view into the caller's text and must not outlive it. The casts matter because
// isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts a number only if it fills the whole trimmed text: " +42 " gives 42, "12abc" fails, and
// so does a value too large for T. The plus is removed by hand because from_chars does not take
// one.
template <typename T>
bool ParseWhole(std::string_view s, T& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// In order (RFC 4122) in lower case, or as SQL Server shows its own bytes: the first three groups byte-reversed,
// in capitals.
std::string GuidText(const std::string& b, bool mixed) {
  // Other lengths come back unchanged. The test also lets the next line dereference the
  // UUIDFromBytes result without a check.
  if (b.size() != 16) return b;
  if (!mixed) return *utils::UUIDFromBytes(b);
  // order[i] is the source index of output byte i. Bytes 33 22 11 00 55 44 77 66 therefore start
  // the text 00112233-4455-6677.
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02X}", static_cast<unsigned char>(b[order[i]]));
  }
  return out;
}

// Reads n digits at s[pos..]; false when they are not all digits.
bool Digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  // Must come before the loop, which indexes s without further checks.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]][ ][Z|±HH[[:]MM[[:]SS]]]"
bool ParseDateTime(std::string_view s, utils::ZonedTime& out) {
  s = Trim(s);
  int64_t y, mo, d, h = 0, mi = 0, sec = 0;
  // The order of the tests matters: the length check has to pass before s[4] and s[7] are read.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return false;
  size_t pos = 10;
  // A blank may also lead straight to an offset. In "2024-01-02 +02:00" index 13 holds '2' and not
  // ':', so the time stays 00:00:00 and pos stays at the blank.
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T') && pos + 3 < s.size() && s[pos + 3] == ':') {
    if (!Digits(s, pos + 1, 2, h) || !Digits(s, pos + 4, 2, mi)) return false;
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, sec)) return false;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        // Fraction digits are skipped, not rounded: 10:00:00.999 is read as 10:00:00.
        ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
      }
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  int offset = 0;
  bool hasOffset = false;
  if (pos < s.size() && s[pos] == ' ') ++pos;
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      hasOffset = true;
    } else if (s[pos] == '+' || s[pos] == '-') {
      int sign = s[pos] == '-' ? -1 : 1;
      int64_t oh, om = 0, os = 0;
      size_t p = pos + 1;
      if (!Digits(s, p, 2, oh)) return false;
      p += 2;
      // Minutes and seconds are optional, and so are their colons: "+05", "+0530" and "+05:30" all
      // pass. The last gives 5 * 3600 + 30 * 60 = 19800 seconds.
      for (int64_t* part : {&om, &os}) {
        if (p < s.size() && s[p] == ':') ++p;
        if (p >= s.size()) break;
        if (!Digits(s, p, 2, *part)) return false;
        p += 2;
      }
      if (p != s.size()) return false;
      offset = sign * static_cast<int>(oh * 3600 + om * 60 + os);
      hasOffset = true;
    } else {
      return false;
    }
  }
  utils::Civil c{y, static_cast<unsigned>(mo), static_cast<unsigned>(d), static_cast<unsigned>(h),
                 static_cast<unsigned>(mi), static_cast<unsigned>(sec)};
  // The text is local time, so the offset is taken off to get the instant: 12:00 at +02:00 is
  // 10:00 UTC. The zone keeps the offset; a missing or zero one becomes UTC.
  out.unix = utils::FromCivil(c) - offset;
  out.zone = hasOffset && offset != 0 ? utils::Zone::Fixed(offset) : utils::Zone::UTC();
  return true;
}

}  // namespace

// Once the end or a failure is met, Fetch is not called again. Clearing row_ makes later readers
// fail instead of returning cells of an old row.
bool Rows::Next() {
  if (done_ || err_) return false;
  started_ = true;
  auto r = Fetch(row_);
  if (!r) {
    err_ = r.error();
    row_.clear();
    return false;
  }
  if (!*r) {
    done_ = true;
    row_.clear();
    return false;
  }
  return true;
}

// The name stays empty for an index outside columns_, so wording the error cannot read out of
// bounds.
utils::Error Rows::ScanError(int col, const std::string& what) const {
  std::string name = col >= 0 && col < static_cast<int>(columns_.size()) ? columns_[col].name : "";
  return utils::Error(fmt::format("sql: Scan error on column index {}, name \"{}\": {}", col, name, what));
}

// Returns null with err set when there is no current row or no such column. Otherwise the pointer
// leads into row_ and holds only until the next call of Next; the cell may still be NULL, which
// the caller must test.
const Cell* Rows::CellAt(int col, utils::Error& err) const {
  if (row_.empty()) {
    err = utils::Error("sql: Scan called without calling Next");
    return nullptr;
  }
  if (col < 0 || col >= static_cast<int>(row_.size())) {
    err = utils::Error(fmt::format("sql: column index {} out of range, the row has {} columns", col, row_.size()));
    return nullptr;
  }
  return &row_[col];
}

// Also false without a row or for a bad index, so NullString goes on to String and gets the proper
// error from there.
bool Rows::IsNull(int col) const {
  return col >= 0 && col < static_cast<int>(row_.size()) && !row_[col].has_value();
}

utils::Result<std::string> Rows::String(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to string is unsupported"));
  // A cell without a column description is treated as plain text.
  ColumnType t = col < static_cast<int>(columns_.size()) ? columns_[col].type : ColumnType::Text;
  if (t == ColumnType::Guid || t == ColumnType::GuidMixed) return GuidText(**c, t == ColumnType::GuidMixed);
  return **c;
}

utils::Result<std::optional<std::string>> Rows::NullString(int col) const {
  if (IsNull(col)) return std::optional<std::string>();
  auto s = String(col);
  if (!s) return utils::Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

utils::Result<int64_t> Rows::Int64(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to int64 is unsupported"));
  int64_t v;
  if (!ParseWhole(**c, v)) return utils::Fail(ScanError(col, fmt::format("converting \"{}\" to int64: invalid syntax", **c)));
  return v;
}

// Parses at 64 bits first, so 3000000000 is reported as out of range and not as bad syntax.
utils::Result<int32_t> Rows::Int32(int col) const {
  auto v = Int64(col);
  if (!v) return utils::Fail(v.error());
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return utils::Fail(ScanError(col, fmt::format("converting {} to int32: value out of range", *v)));
  return static_cast<int32_t>(*v);
}

// Parsed directly and not through Int64, so values above 9223372036854775807 can be read.
// from_chars takes no minus sign for unsigned types, which makes "-1" fail.
utils::Result<uint64_t> Rows::Uint64(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to uint64 is unsupported"));
  uint64_t v;
  if (!ParseWhole(**c, v)) return utils::Fail(ScanError(col, fmt::format("converting \"{}\" to uint64: invalid syntax", **c)));
  return v;
}

// Exponents are accepted as well: "1e3" gives 1000.
utils::Result<double> Rows::Float64(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to float64 is unsupported"));
  double v;
  if (!ParseWhole(**c, v)) return utils::Fail(ScanError(col, fmt::format("converting \"{}\" to float64: invalid syntax", **c)));
  return v;
}

// Only the listed spellings count, after trimming; "yes" or "2" is an error, not false.
utils::Result<bool> Rows::Bool(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to bool is unsupported"));
  std::string_view s = Trim(**c);
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return utils::Fail(ScanError(col, fmt::format("converting \"{}\" to bool: invalid syntax", **c)));
}

// The cell is returned untouched: no trimming, and GuidMixed bytes keep the order in which they
// are held.
utils::Result<std::string> Rows::Bytes(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to bytes is unsupported"));
  return **c;
}

utils::Result<utils::ZonedTime> Rows::Time(int col) const {
  utils::Error err;
  const Cell* c = CellAt(col, err);
  if (!c) return utils::Fail(err);
  if (!*c) return utils::Fail(ScanError(col, "converting NULL to time is unsupported"));
  utils::ZonedTime t;
  if (!ParseDateTime(**c, t)) return utils::Fail(ScanError(col, fmt::format("converting \"{}\" to time: invalid syntax", **c)));
  return t;
}

// An empty handler counts as success. A std::exception from the handler becomes a status, so that
// Close is still reached.
utils::Status RunHandler(Rows& rows, const RowHandler& handler) {
  utils::Status st = utils::Ok();
  try {
    if (handler) st = handler(rows);
  } catch (const std::exception& e) {
    st = utils::Failf("row handler failed: {}", e.what());
  }
  // The handler's error wins; the cursor's own is asked for only when the handler succeeded, so a
  // walk cut short by a failed fetch does not pass as complete.
  if (st) st = rows.Err();
  rows.Close();
  return st;
}

}  // namespace sqlDrivers
