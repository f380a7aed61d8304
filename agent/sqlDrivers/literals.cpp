/*
 * Builds the SQL text fragments that importers place into queries: quoted literals, lists of them,
 * and SQL Server time expressions. The literal functions share Quoted and differ in how they treat
 * backslashes, and the list functions pass one of them to Join.
 */
#include "sqlDrivers/literals.h"

#include <fmt/format.h>

namespace sqlDrivers {

namespace {
std::string Quoted(std::string_view v, bool doubleBackslash) {
  std::string out;
  out.reserve(v.size() + 3);
  out += '\'';
  for (char c : v) {
    // The character is written once here and once below, so O'Brien becomes 'O''Brien'.
    if (c == '\'' || (doubleBackslash && c == '\\')) out += c;
    out += c;
  }
  out += '\'';
  return out;
}

template <typename F>
std::string Join(const std::vector<std::string>& values, F quote) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += quote(values[i]);
  }
  return out;
}
}  // namespace

std::string MSSQLLiteral(std::string_view value) { return Quoted(value, false); }

std::string StandardLiteral(std::string_view value) { return Quoted(value, false); }

std::string PostgresLiteral(std::string_view value) {
  if (value.find('\\') == std::string_view::npos) return Quoted(value, false);
  return "E" + Quoted(value, true);
}

std::string MSSQLLiteralList(const std::vector<std::string>& values) { return Join(values, MSSQLLiteral); }
std::string PostgresLiteralList(const std::vector<std::string>& values) { return Join(values, PostgresLiteral); }

std::string MSSQLUtcEpochSeconds(std::string_view expr) {
  constexpr std::string_view epoch = "'1970-01-01 00:00:00'";
  // Whole days may be negative, while the seconds since that midnight stay within 0 to 86399. So
  // 1970-01-02 00:01:00 gives 86400 + 60 = 86460, and 1969-12-31 23:59:59 gives -86400 + 86399 =
  // -1.
  std::string days = fmt::format("DATEDIFF(DAY, {}, {})", epoch, expr);
  return fmt::format("(CAST({0} AS BIGINT) * 86400 + DATEDIFF(SECOND, DATEADD(DAY, {0}, {1}), {2}))", days, epoch, expr);
}

std::string MSSQLEpochSeconds(std::string_view column) {
  // On a server two hours ahead of UTC the inner DATEDIFF is -120, which moves the column back to
  // UTC.
  return MSSQLUtcEpochSeconds(fmt::format("DATEADD(MINUTE, DATEDIFF(MINUTE, GETDATE(), GETUTCDATE()), {})", column));
}

std::string MSSQLDateTimeText(const utils::ZonedTime& t) {
  utils::Civil c = utils::ToCivil(t.unix, t.zone.OffsetAt(t.unix));
  if (c.year < 1753) return MSSQLDateTimeMin;
  return utils::FormatReport(t);
}

}  // namespace sqlDrivers
