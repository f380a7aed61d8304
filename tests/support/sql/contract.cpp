/*
 * Holds SQL texts against each other as parsed trees. CheckSelect writes a reference SELECT from
 * the contract's parts, sends it and the query through ParseSelect, and compares the normalized
 * trees: prefix first, then the select list by position, then the remaining clauses in both
 * directions. Differences are found in the normalized trees but described from the trees as
 * parsed, so messages stay close to the written text.
 */
#include "support/sql/contract.h"

#include <fmt/format.h>

#include "support/sql/tsql.h"

namespace testsupport::sql {

namespace {

std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out;
}

// A clause for a failure message: expressions as T-SQL text, the FROM list table by table with its joins.
std::string Describe(const std::string& key, const nlohmann::json& v) {
  if (v.is_null()) return "(none)";
  if (key == "from" && v.is_array()) {
    std::vector<std::string> parts;
    for (const auto& t : v) {
      // A joined table reads like "INNER JOIN msdb.dbo.backupset bs ON ...": the join, db and
      // schema with a dot after each, the table without one, the alias, then the condition. An
      // entry that yields none of these is shown as raw JSON.
      std::string s;
      if (t.contains("join") && t["join"].is_string()) s += t["join"].get<std::string>() + " ";
      for (const char* k : {"db", "schema", "table"})
        if (t.contains(k) && t[k].is_string()) s += t[k].get<std::string>() + (std::string(k) == "table" ? "" : ".");
      if (t.contains("as") && t["as"].is_string()) s += " " + t["as"].get<std::string>();
      if (t.contains("on") && !t["on"].is_null()) s += " ON " + ExprText(t["on"]);
      if (s.empty()) s = t.dump();
      parts.push_back(s);
    }
    return Joined(parts);
  }
  if (v.is_object() && v.contains("type")) return ExprText(v);
  return v.dump();
}

std::string Item(const nlohmann::json& col) {
  std::string s = ExprText(col["expr"]);
  if (col.contains("as") && col["as"].is_string()) s += " AS " + col["as"].get<std::string>();
  return s;
}

}  // namespace

utils::Result<ParsedSelect> ParseSelect(const std::string& text) {
  ParsedSelect p;
  std::string body = text;
  // At most one prefix is taken off, and it must match byte for byte, including its trailing
  // space. Without a match the prefix stays empty and the whole text is parsed.
  for (const auto& prefix : WholePrefixes)
    if (body.starts_with(prefix)) {
      p.prefix = prefix;
      body = body.substr(prefix.size());
      break;
    }
  auto ast = ParseTSQL(body);
  if (!ast) return utils::Fail(ast.error());
  // The tree may be an array of statements or a bare object. An array of one is unwrapped, and an
  // empty or longer one is refused, so what follows deals with a single object.
  if (ast->is_array()) {
    if (ast->size() != 1)
      return utils::Failf("holds {} statements where one SELECT was expected: {}", ast->size(), text);
    *ast = (*ast)[0];
  }
  if (!ast->is_object() || ast->value("type", std::string()) != "select")
    return utils::Failf("is not a SELECT: {}", text);
  p.ast = std::move(*ast);
  return p;
}

// Gives one entry per select item in query order, empty ones included, so that position i here is
// column i of the result.
std::vector<std::string> ColumnNames(const nlohmann::json& select) {
  std::vector<std::string> names;
  const auto& cols = select.contains("columns") ? select["columns"] : nlohmann::json::array();
  if (!cols.is_array()) return {"*"};
  for (const auto& c : cols) {
    if (c.contains("as") && c["as"].is_string()) {
      names.push_back(c["as"].get<std::string>());
      continue;
    }
    const auto& e = c.contains("expr") ? c["expr"] : nlohmann::json();
    if (e.is_object() && e.value("type", std::string()) == "column_ref") {
      const auto& col = e["column"];
      // A column's name is either a plain string or an object that carries it under expr.value;
      // both forms give the same name.
      if (col.is_string()) names.push_back(col.get<std::string>());
      else if (col.is_object() && col.contains("expr") && col["expr"].contains("value") &&
               col["expr"]["value"].is_string())
        names.push_back(col["expr"]["value"].get<std::string>());
      else names.push_back("");
      continue;
    }
    names.push_back("");
  }
  return names;
}

utils::Status CheckSelect(const std::string& query, const SelectContract& c) {
  auto got = ParseSelect(query);
  if (!got) return utils::Failf("{}: the query {}", c.name, got.error().text());
  // Columns {"a.id"} and {"a.x + 1", "n"} with the rest "FROM t a" become "SELECT a.id, a.x + 1 AS
  // n FROM t a".
  std::string wantText = c.prefix + "SELECT ";
  for (size_t i = 0; i < c.columns.size(); ++i) {
    wantText += (i ? ", " : "") + c.columns[i].expr;
    if (!c.columns[i].alias.empty()) wantText += " AS " + c.columns[i].alias;
  }
  if (!c.rest.empty()) wantText += " " + c.rest;
  auto want = ParseSelect(wantText);
  // A contract that does not parse gets its own message, so that it is not mistaken for a wrong
  // query.
  if (!want) return utils::Failf("{}: the contract itself {}", c.name, want.error().text());

  if (got->prefix != want->prefix)
    return utils::Failf("{}: the query starts with \"{}\", want \"{}\": {}", c.name, got->prefix, want->prefix, query);
  const auto g = Normalized(got->ast), w = Normalized(want->ast);
  const auto& gc = g["columns"];
  const auto& wc = w["columns"];
  // Equal counts are established before the loop below indexes both lists.
  if (!gc.is_array() || gc.size() != wc.size())
    return utils::Failf("{}: the select list has {} columns, want {} ({}): {}", c.name, gc.is_array() ? gc.size() : 0,
                        wc.size(), Joined(ColumnNames(want->ast)), query);
  for (size_t i = 0; i < wc.size(); ++i)
    if (gc[i] != wc[i])
      return utils::Failf("{}: column {} is {}, want {}: {}", c.name, i + 1, Item(got->ast["columns"][i]),
                          Item(want->ast["columns"][i]), query);
  // A clause the query lacks reads as null here, so it equals a clause that the contract's tree
  // holds as null.
  for (const auto& [key, wv] : w.items()) {
    if (key == "columns") continue;
    nlohmann::json gv = g.contains(key) ? g[key] : nlohmann::json();
    if (gv != wv)
      return utils::Failf("{}: the {} clause is {}, want {}: {}", c.name, key,
                          Describe(key, got->ast.contains(key) ? got->ast[key] : nlohmann::json()),
                          Describe(key, want->ast[key]), query);
  }
  // The opposite direction: an ORDER BY found only in the query would pass the loop above and is
  // caught here. A key with a null value counts as no clause.
  for (const auto& [key, gv] : g.items())
    if (!w.contains(key) && !gv.is_null())
      return utils::Failf("{}: the query has a {} clause the contract does not: {}", c.name, key, query);
  return utils::Ok();
}

utils::Result<std::string> Mutate(const std::string& text, const Mutation& m) {
  auto at = text.find(m.from);
  if (at == std::string::npos) return utils::Failf("breakage \"{}\": \"{}\" is not in the text: {}", m.what, m.from, text);
  // The second search starts one character on, so overlapping matches count too: "aa" in "aaa" is
  // refused.
  if (text.find(m.from, at + 1) != std::string::npos)
    return utils::Failf("breakage \"{}\": \"{}\" occurs more than once in the text", m.what, m.from);
  std::string out = text;
  out.replace(at, m.from.size(), m.to);
  return out;
}

}  // namespace testsupport::sql
