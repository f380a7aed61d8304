#pragma once
// Query contracts: an importer's SQL Server query text held, through the real T-SQL parser, to the select list
// and clauses it must have, so that a swapped column, a lost CASE rule, a join on the wrong column or a window
// end left open fails a test without a server.
//
//   const testsupport::sql::SelectContract kRestores{
//       .name = "restores", .prefix = "SET LANGUAGE English; ",
//       .columns = {{"rh.restore_history_id"}, {sqlDrivers::MSSQLEpochSeconds("rh.restore_date"), "restore_timestamp"}},
//       .rest = "FROM msdb.dbo.restorehistory rh INNER JOIN msdb.dbo.backupset bs ON rh.backup_set_id = "
//               "bs.backup_set_id WHERE rh.restore_date >= '2024-05-01 08:00:00' AND rh.restore_date <= "
//               "'2024-05-01 18:00:00'"};
//   EXPECT_TRUE(CheckSelect(RestoreQuery(start, end), kRestores));   // the importer's own text
//   for (const auto& m : mutations)                                   // and every deliberate breakage refused
//     EXPECT_FALSE(CheckSelect(*Mutate(RestoreQuery(start, end), m), kRestores)) << m.what;
//
// Texts compare as parsed trees: layout, letter case of keywords and redundant parentheses do not matter; an
// expression, an alias, a table, a join condition or a bound does. Texts the parser cannot take (EXEC ...,
// SELECT @@SERVERNAME) are compared whole with their exact text instead.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace testsupport::sql {

// Leading statements that SQL Server takes before a batch's SELECT and that are compared whole, not parsed.
inline const std::vector<std::string> WholePrefixes = {"SET LANGUAGE English; "};

struct ParsedSelect {
  std::string prefix;  // one of WholePrefixes, or empty
  nlohmann::json ast;  // the one SELECT statement
};
// Splits off a prefix of WholePrefixes and parses the rest, which must be exactly one SELECT.
utils::Result<ParsedSelect> ParseSelect(const std::string& text);

// The names SQL Server gives the result columns of a SELECT: the alias, else a plain column's own name,
// else "" (an unnamed expression).
std::vector<std::string> ColumnNames(const nlohmann::json& select);

struct SelectItem {
  std::string expr;
  std::string alias = {};  // empty: no AS (a plain column keeps its own name)
};

struct SelectContract {
  std::string name;                // names the query in failures
  std::string prefix = {};         // the exact text before SELECT
  std::vector<SelectItem> columns; // the select list, in order
  std::string rest = {};           // everything after the select list: "FROM ... WHERE ..."
};

// Holds a query text to a contract; the error names the contract and the first part that differs (the
// prefix, the column count, column n with its alias, or a clause: from and its joins, where, order by ...).
utils::Status CheckSelect(const std::string& query, const SelectContract& contract);

// A deliberate breakage of a query text: its one occurrence of `from` replaced by `to`.
struct Mutation {
  std::string what;
  std::string from;
  std::string to;
};
// Fails when `from` does not occur exactly once, so a breakage cannot silently stop applying.
utils::Result<std::string> Mutate(const std::string& text, const Mutation& m);

}  // namespace testsupport::sql
