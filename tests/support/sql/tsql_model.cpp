/*
 * Computes the value of a T-SQL expression from its parse tree, given a server clock and column
 * values. EvaluateExpr parses and normalizes a text, then Evaluate runs an Evaluator that walks
 * the tree recursively. Integers and datetimes both travel as an int64 tagged with a kind,
 * datetimes as milliseconds on the scale of utils::FromCivil. Constructs outside the modelled
 * subset fail with a "model:" error, while overflows and bad date texts fail with errors worded
 * like a server's.
 */
#include "support/sql/tsql_model.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "support/sql/contract.h"
#include "support/sql/tsql.h"
#include "utils/times.h"

namespace testsupport::sql {

namespace {

using Kind = ModelValue::Kind;

const int64_t kMinMs = utils::FromCivil({1753, 1, 1, 0, 0, 0}) * 1000;
// The datetime type ends at 23:59:59.997, as it counts in steps of 1/300 second.
const int64_t kMaxMs = utils::FromCivil({9999, 12, 31, 23, 59, 59}) * 1000 + 997;

// Rounds toward minus infinity where C++ division truncates toward zero: -1 by 1000 gives -1, not
// 0. DATEDIFF needs this for datetimes before the zero point.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The date part of DATEADD or DATEDIFF is read from a column node, so DAY arrives as a column
// name. Only units of fixed length are covered, as a month has no constant number of milliseconds.
utils::Result<int64_t> UnitMs(const nlohmann::json& part) {
  std::string name = part.is_object() && part.contains("column") && part["column"].is_string()
                         ? Upper(part["column"].get<std::string>())
                         : "";
  if (name == "DAY" || name == "DD" || name == "D") return 86400000;
  if (name == "HOUR" || name == "HH") return 3600000;
  if (name == "MINUTE" || name == "MI" || name == "N") return 60000;
  if (name == "SECOND" || name == "SS" || name == "S") return 1000;
  return utils::Failf("model: date part {} is not modelled", part.dump());
}

ModelValue Number(Kind k, int64_t v) { return {k, v, {}}; }

// Takes the exact 128-bit result and fails when it does not fit the kind: 2147483648 is an error
// as Int but passes as BigInt.
utils::Result<ModelValue> Checked(Kind k, __int128 v) {
  if (k == Kind::Int && (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()))
    return utils::Failf("Arithmetic overflow error converting expression to data type int.");
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max())
    return utils::Failf("Arithmetic overflow error converting expression to data type bigint.");
  return Number(k, static_cast<int64_t>(v));
}

// Text is converted as in an implicit cast; numbers and NULL fail, so callers handle NULL first.
utils::Result<int64_t> AsDateTime(const ModelValue& v) {
  if (v.kind == Kind::DateTime) return v.number;
  if (v.kind == Kind::Text) return DateTimeMs(v.text);
  return utils::Failf("model: a datetime was expected");
}

class Evaluator {
 public:
  Evaluator(const ModelServer& s, const ModelColumns& c) : s_(s), c_(c) {}

  utils::Result<ModelValue> Eval(const nlohmann::json& e) {
    std::string type = e.value("type", std::string());
    if (type == "number") {
      int64_t v = e["value"].get<int64_t>();
      // A literal gets the narrower kind that holds it, which later decides where arithmetic
      // overflows: 2147483647 is Int, 2147483648 is BigInt.
      bool small = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
      return Number(small ? Kind::Int : Kind::BigInt, v);
    }
    if (type == "single_quote_string") return ModelValue{Kind::Text, 0, e["value"].get<std::string>()};
    if (type == "null") return ModelValue{};
    if (type == "column_ref") {
      std::string name = e["column"].is_string() ? e["column"].get<std::string>() : e["column"].dump();
      // A qualified column is looked up as "table.column", so the caller's keys must be spelled
      // the way the expression writes them.
      if (e.contains("table") && e["table"].is_string()) name = e["table"].get<std::string>() + "." + name;
      auto it = c_.find(name);
      if (it == c_.end()) return utils::Failf("model: no value for the column {}", name);
      // A column that is present without a value is NULL; one that is absent is an error.
      if (!it->second) return ModelValue{};
      return Number(Kind::DateTime, *it->second);
    }
    if (type == "cast") return Cast(e);
    if (type == "case") return Case(e);
    if (type == "binary_expr") return Binary(e);
    if (type == "function") return Function(e);
    return utils::Failf("model: {} is not modelled", e.dump());
  }

 private:
  utils::Result<ModelValue> Cast(const nlohmann::json& e) {
    auto v = Eval(e["expr"]);
    if (!v) return v;
    std::string to = Upper(e["target"][0]["dataType"].get<std::string>());
    // NULL passes through before the target type is looked at.
    if (v->kind == Kind::Null) return v;
    if (v->kind != Kind::Int && v->kind != Kind::BigInt) return utils::Failf("model: CAST of a non-number");
    if (to == "BIGINT") return Checked(Kind::BigInt, v->number);
    if (to == "INT") return Checked(Kind::Int, v->number);
    return utils::Failf("model: CAST to {} is not modelled", to);
  }

  utils::Result<ModelValue> Case(const nlohmann::json& e) {
    if (!e["expr"].is_null()) return utils::Failf("model: only searched CASE is modelled");
    // Arms are tried in order and just the chosen one is evaluated, so an overflow in another arm
    // does not surface. With no match and no ELSE the result is NULL.
    for (const auto& arm : e["args"]) {
      if (arm["type"] == "else") return Eval(arm["result"]);
      auto cond = Condition(arm["cond"]);
      if (!cond) return utils::Fail(cond.error());
      if (*cond) return Eval(arm["result"]);
    }
    return ModelValue{};
  }

  utils::Result<bool> Condition(const nlohmann::json& e) {
    std::string op = Upper(e.value("operator", std::string()));
    if (e.value("type", std::string()) != "binary_expr" || (op != "IS" && op != "IS NOT") || e["right"]["type"] != "null")
      return utils::Failf("model: the condition {} is not modelled", e.dump());
    auto v = Eval(e["left"]);
    if (!v) return utils::Fail(v.error());
    // True when nullness agrees with the operator: a non-NULL value under IS NOT compares false
    // with false and so holds.
    return (v->kind == Kind::Null) == (op == "IS");
  }

  utils::Result<ModelValue> Binary(const nlohmann::json& e) {
    std::string op = e["operator"].get<std::string>();
    auto l = Eval(e["left"]);
    if (!l) return l;
    auto r = Eval(e["right"]);
    if (!r) return r;
    // Both sides are already evaluated, so an error on the right wins over a NULL on the left.
    // NULL is settled before the type check, so NULL + 'x' is NULL, not an error.
    if (l->kind == Kind::Null || r->kind == Kind::Null) return ModelValue{};
    auto isNum = [](const ModelValue& v) { return v.kind == Kind::Int || v.kind == Kind::BigInt; };
    if (!isNum(*l) || !isNum(*r)) return utils::Failf("model: {} on a non-number", op);
    // One BigInt operand widens the result: 86400 * 1000000 fails as Int but gives 86400000000
    // once either side is cast to BIGINT.
    Kind k = l->kind == Kind::BigInt || r->kind == Kind::BigInt ? Kind::BigInt : Kind::Int;
    // 128 bits hold the product of two int64 values, so Checked sees the true result.
    __int128 a = l->number, b = r->number;
    if (op == "+") return Checked(k, a + b);
    if (op == "-") return Checked(k, a - b);
    if (op == "*") return Checked(k, a * b);
    return utils::Failf("model: the operator {} is not modelled", op);
  }

  utils::Result<ModelValue> Function(const nlohmann::json& e) {
    std::string name = Upper(e["name"]["name"][0]["value"].get<std::string>());
    const auto& args = e["args"]["value"];
    if (name == "GETUTCDATE" && args.empty()) return Number(Kind::DateTime, s_.utcNowMs);
    // An offset of 120 minutes puts the local clock 7200000 ms ahead of UTC.
    if (name == "GETDATE" && args.empty()) return Number(Kind::DateTime, s_.utcNowMs + s_.offsetMinutes * 60000LL);
    if (args.size() != 3) return utils::Failf("model: {} with {} arguments is not modelled", name, args.size());
    auto unit = UnitMs(args[0]);
    if (!unit) return utils::Fail(unit.error());
    auto a = Eval(args[1]);
    if (!a) return a;
    auto b = Eval(args[2]);
    if (!b) return b;
    if (a->kind == Kind::Null || b->kind == Kind::Null) return ModelValue{};
    if (name == "DATEDIFF") {
      auto from = AsDateTime(*a);
      if (!from) return utils::Fail(from.error());
      auto to = AsDateTime(*b);
      if (!to) return utils::Fail(to.error());
      // Counts unit boundaries crossed, not elapsed time: 10:59 to 11:01 is 1 HOUR, and 11:01 to
      // 11:59 is 0.
      int64_t diff = FloorDiv(*to, *unit) - FloorDiv(*from, *unit);
      if (diff < std::numeric_limits<int32_t>::min() || diff > std::numeric_limits<int32_t>::max())
        return utils::Failf("The datediff function resulted in an overflow.");
      return Number(Kind::Int, diff);
    }
    if (name == "DATEADD") {
      // The count must be of kind Int; a BigInt is refused whatever its value, so CAST(5 AS
      // BIGINT) fails here.
      if (a->kind != Kind::Int) return utils::Failf("Arithmetic overflow error converting expression to data type int.");
      auto d = AsDateTime(*b);
      if (!d) return utils::Fail(d.error());
      // The sum is held in 128 bits until the datetime range check has passed, then narrowed.
      __int128 out = static_cast<__int128>(*d) + static_cast<__int128>(a->number) * *unit;
      if (out < kMinMs || out > kMaxMs) return utils::Failf("Adding a value to a 'datetime' column caused an overflow.");
      return Number(Kind::DateTime, static_cast<int64_t>(out));
    }
    return utils::Failf("model: the function {} is not modelled", name);
  }

  const ModelServer& s_;
  const ModelColumns& c_;
};

}  // namespace

utils::Result<int64_t> DateTimeMs(const std::string& text) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  // %n fills used only when all six fields were read. A count of 4 or 5 means a time cut short and
  // is refused.
  int n = std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &used);
  int64_t ms = 0;
  bool ok = n == 3 || n == 6;
  // Ten is the length of "2024-05-01"; text beyond it without a full time fails below.
  if (n == 3) used = 10;
  if (ok && static_cast<size_t>(used) < text.size()) {
    // Fraction digits: the first three are milliseconds.
    ok = n == 6 && text[used] == '.' && static_cast<size_t>(used) + 1 < text.size();
    // Each digit weighs a tenth of the one before, so ".12" gives 100 + 20 = 120 ms. From the
    // fourth digit on scale is 0: ".1239" gives 123, with the 9 still checked to be a digit.
    int scale = 100;
    for (size_t i = used + 1; ok && i < text.size(); ++i, scale /= 10) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) ok = false;
      else if (scale > 0) ms += (text[i] - '0') * scale;
    }
  }
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return utils::Failf("Conversion failed when converting date and/or time from character string.");
  int64_t v = utils::FromCivil({y, mo, d, h, mi, s}) * 1000 + ms;
  if (v < kMinMs || v > kMaxMs)
    return utils::Failf("The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.");
  return v;
}

utils::Result<ModelValue> Evaluate(const nlohmann::json& expr, const ModelServer& server, const ModelColumns& columns) {
  return Evaluator(server, columns).Eval(expr);
}

utils::Result<ModelValue> EvaluateExpr(const std::string& expression, const ModelServer& server,
                                       const ModelColumns& columns) {
  // Wrapping the expression in a SELECT gives the parser a whole statement; "a, b" would yield two
  // columns and is refused below.
  auto parsed = ParseSelect("SELECT " + expression);
  if (!parsed) return utils::Fail(parsed.error());
  const auto& cols = parsed->ast["columns"];
  if (!cols.is_array() || cols.size() != 1) return utils::Failf("model: one expression was expected: {}", expression);
  return Evaluate(Normalized(cols[0]["expr"]), server, columns);
}

}  // namespace testsupport::sql
