#pragma once
// String literals of the two catalogue dialects. Every value an importer places into a query text goes through
// these; nothing else builds quoted SQL.
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace sqlDrivers
