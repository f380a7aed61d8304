#pragma once
// String literals of the two catalogue dialects. Every value an importer places into a query text goes through
// these; nothing else builds quoted SQL.
#include <string>
#include <string_view>
#include <vector>

#include "utils/times.h"

namespace sqlDrivers {

// SQL Server: 'text' with every single quote doubled (backslashes have no meaning there).
std::string MSSQLLiteral(std::string_view value);
// PostgreSQL: 'text' with single quotes doubled; a value holding a backslash is written in the escape form
// E'...' with backslashes doubled too, so it reads the same whatever standard_conforming_strings is.
std::string PostgresLiteral(std::string_view value);

// Standard SQL: 'text' with every single quote doubled, for dialects that read it so (a command interface's SELECTs).
std::string StandardLiteral(std::string_view value);

// Literals joined by ", " (the form of an IN list).
std::string MSSQLLiteralList(const std::vector<std::string>& values);
std::string PostgresLiteralList(const std::vector<std::string>& values);

// ---- SQL Server times ----

// A server-local datetime expression (a column) as signed 64-bit Unix seconds, moved by the server's present
// distance from UTC. DATEDIFF(SECOND, ...) from 1970 is a 32-bit int and fails from 2038-01-19 03:14:08 on, and
// DATEDIFF_BIG needs SQL Server 2016: whole days as BIGINT times 86400 plus the seconds since that day's midnight
// give the same value with DATEDIFF and DATEADD on datetime alone. Every importer that converts times in SQL
// Server texts uses this one form.
std::string MSSQLEpochSeconds(std::string_view column);
// The same count for an expression that already holds UTC (a column the product keeps in UTC): no shift.
std::string MSSQLUtcEpochSeconds(std::string_view expr);

// The first instant SQL Server's datetime holds; a literal before it fails the whole query.
inline constexpr const char* MSSQLDateTimeMin = "1753-01-01 00:00:00";
// A window bound as a SQL Server datetime text "2006-01-02 15:04:05", the clock reading of t in its zone. A bound
// before MSSQLDateTimeMin (such as the zero time of a connection's first run) is written as MSSQLDateTimeMin: no
// row of the server can lie before it, so the rows selected are the same.
std::string MSSQLDateTimeText(const utils::ZonedTime& t);

}  // namespace sqlDrivers
