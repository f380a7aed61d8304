#pragma once
// SQL Server query texts held to a real T-SQL parser (the pinned node-sql-parser, dialect transactsql, that
// scripts/sql-parser installs into the build folder), run as one helper process per test program.
//
//   auto ast = testsupport::sql::ParseTSQL("SELECT a AS x FROM t");   // the parser's tree as JSON
//   auto text = testsupport::sql::ExprText(ast->at("columns")[0]["expr"]);  // "[a]", for messages
#include <string>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace testsupport::sql {

// The tree of one text (one statement: an object; several: an array). A text the parser refuses fails with
// "does not parse as T-SQL: <parser's message>: <text>".
utils::Result<nlohmann::json> ParseTSQL(const std::string& text);

// One expression of a tree written back as T-SQL text (for failure messages).
std::string ExprText(const nlohmann::json& expr);

// The tree with what does not change a statement's meaning left out (the marks of redundant parentheses), so
// two texts that differ only in layout compare equal.
nlohmann::json Normalized(const nlohmann::json& ast);

}  // namespace testsupport::sql
