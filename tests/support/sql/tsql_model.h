#pragma once
// A small model of SQL Server's datetime arithmetic, evaluating parsed T-SQL expressions: DATEDIFF and DATEADD
// (YEAR parts excluded: DAY, HOUR, MINUTE, SECOND), GETDATE, GETUTCDATE, CAST to INT or BIGINT, + - * on INT
// (32-bit, overflow is an error) and BIGINT, searched CASE with IS [NOT] NULL, numbers, datetime texts and
// bound columns. Datetimes are milliseconds from 1970-01-01 and must lie in 1753-01-01 .. 9999-12-31
// 23:59:59.997 as on the server. DATEDIFF counts the unit boundaries crossed, as SQL Server does.
//
//   ModelServer server{.utcNowMs = ..., .offsetMinutes = -180};   // the server's clock runs 3 hours behind UTC
//   auto v = EvaluateExpr(sqlDrivers::MSSQLEpochSeconds("bs.c"), server, {{"bs.c", *DateTimeMs("2024-05-01 08:00:00")}});
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace testsupport::sql {

struct ModelServer {
  int64_t utcNowMs = 0;   // GETUTCDATE()
  int offsetMinutes = 0;  // GETDATE() - GETUTCDATE(), the server's distance from UTC
};

struct ModelValue {
  enum class Kind { Null, Int, BigInt, DateTime, Text };
  Kind kind = Kind::Null;
  int64_t number = 0;  // Int, BigInt, or a DateTime's milliseconds
  std::string text;
};

// Column values by name as the expression writes them ("bs.backup_start_date"); nullopt is NULL.
using ModelColumns = std::map<std::string, std::optional<int64_t>>;

// "YYYY-MM-DD HH:MM:SS[.fff]" as milliseconds from 1970; fails outside the datetime range.
utils::Result<int64_t> DateTimeMs(const std::string& text);

utils::Result<ModelValue> Evaluate(const nlohmann::json& expr, const ModelServer& server, const ModelColumns& columns);
// Parses "SELECT <expression>" and evaluates its one column.
utils::Result<ModelValue> EvaluateExpr(const std::string& expression, const ModelServer& server,
                                       const ModelColumns& columns);

}  // namespace testsupport::sql
