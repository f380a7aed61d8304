/*
 * Stands in for a SQL server: queries are matched against registered fixtures and answered with
 * their rows or errors. FakeDatabase, its drivers and their open cursors share one State behind a
 * mutex, which holds the fixtures and records what was asked. A test registers fixtures, then gets
 * drivers from NewDriver or, while Install's handle lives, through the TestDriver hook. For SQL
 * Server, the parsed select list decides the order of the returned columns, so a query whose
 * columns do not fit the fixture is refused. Save and Load carry a set of fixtures through a JSON
 * file.
 */
#include "support/sql/fake_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "enums/enums.h"
#include "sqlDrivers/mssql/mssql.h"
#include "sqlDrivers/postgres/postgres.h"
#include "support/sql/contract.h"
#include "utils/crypto.h"

namespace testsupport::sql {

// Owned jointly through shared_ptr, so a driver or cursor that outlives its FakeDatabase still has
// valid state. The mutex guards every other field and is not recursive: code that holds it must
// not call a method that locks it.
struct FakeDatabase::State {
  struct Rule {
    std::function<bool(const std::string&)> match;
    FakeResult result;
    std::string name;
    // Exact rules are tried before the query is parsed, and are the way to answer a text that the
    // parser cannot take.
    bool exact = false;
    std::optional<std::string> text{};  // On's substring or OnExact's text; none for OnMatch
    bool prefix = false;                // OnExactPrefix
  };
  mutable std::mutex mu;
  std::vector<Rule> rules;
  std::vector<std::string> queries, refusals;
  std::vector<std::string> names;
  std::optional<sqlDrivers::Fields> lastSetup;
  std::optional<utils::Error> connectError, setupError, getError;
  bool expectRefusals = false;
  int connects = 0;
  int openCursors = 0;
};

// A column with no entry in types is reported as Text, so fixtures may leave types out or give
// only the first few.
FakeRows::FakeRows(FakeResult r, std::function<void()> onClose) : r_(std::move(r)), onClose_(std::move(onClose)) {
  for (size_t i = 0; i < r_.columns.size(); ++i)
    columns_.push_back({r_.columns[i], i < r_.types.size() ? r_.types[i] : sqlDrivers::ColumnType::Text});
}

void FakeRows::Close() {
  // Later calls do nothing, so the open-cursor count goes down once per cursor.
  if (closed_) return;
  closed_ = true;
  if (onClose_) onClose_();
}

utils::Result<bool> FakeRows::Fetch(sqlDrivers::Row& row) {
  if (closed_) return utils::Failf("sql: Rows are closed");
  // The error comes after rowsBeforeError rows, or after the last row if there are fewer. With
  // three rows, a value of 2 gives two rows and then the error; a value of 10 gives three and then
  // the error, not a normal end.
  if (r_.cursorError && next_ >= std::min(r_.rowsBeforeError, r_.rows.size())) return utils::Fail(*r_.cursorError);
  if (next_ >= r_.rows.size()) return false;
  row = r_.rows[next_++];
  return true;
}

namespace {

std::string Listed(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out + "]";
}

// The fixture's column names and its rows, by position in the order of `order` (the fixture's own order when
// `order` is empty). Fails when a name of `order` is not a column of the fixture or the counts differ.
utils::Result<FakeResult> Arranged(const FakeResult& in, const std::vector<std::string>& order, const std::string& rule,
                                   const std::string& query) {
  std::vector<std::string> have = in.columns;
  // With no column list, the first named row supplies the names in its own iteration order. The
  // check below then holds the other named rows to the same set of keys.
  if (have.empty() && !in.named.empty())
    for (const auto& [k, v] : in.named.front()) have.push_back(k);
  if (!in.named.empty()) {
    std::set<std::string> set(have.begin(), have.end());
    for (const auto& r : in.named) {
      std::set<std::string> keys;
      for (const auto& [k, v] : r) keys.insert(k);
      if (keys != set) return utils::Failf("fake driver: the rows of the fixture {} do not all name the same columns", rule);
    }
  }
  std::vector<std::string> want = order.empty() ? have : order;
  // Sorted copies make the comparison independent of order while still counting repeats: {b, a}
  // fits {a, b}, but {a, a} does not.
  std::vector<std::string> sortedHave = have, sortedWant = want;
  std::sort(sortedHave.begin(), sortedHave.end());
  std::sort(sortedWant.begin(), sortedWant.end());
  if (sortedHave != sortedWant)
    return utils::Failf("fake driver: the select list {} of the query answered by {} does not match the fixture's "
                        "columns {}: {}",
                        Listed(want), rule, Listed(have), query);
  // Starting from a copy keeps the errors and rowsBeforeError; only the parts that depend on
  // column order are rebuilt.
  FakeResult out = in;
  out.columns = want;
  out.named.clear();
  out.rows.clear();
  out.types.clear();
  for (const auto& name : want) {
    size_t at = std::find(have.begin(), have.end(), name) - have.begin();
    out.types.push_back(at < in.types.size() ? in.types[at] : sqlDrivers::ColumnType::Text);
  }
  // Picks cells by name in the wanted order. Fixture columns {id, name} with the row {1, x} and
  // the select list {name, id} give {x, 1}, so swapped columns in a query reach its reader
  // swapped, as a server would send them.
  auto cellsOf = [&](auto get) {
    sqlDrivers::Row row;
    for (const auto& name : want) row.push_back(get(name));
    return row;
  };
  for (const auto& r : in.rows) {
    if (r.size() != have.size())
      return utils::Failf("fake driver: a row of the fixture {} has {} cells for {} columns", rule, r.size(), have.size());
    out.rows.push_back(cellsOf([&](const std::string& n) { return r[std::find(have.begin(), have.end(), n) - have.begin()]; }));
  }
  // Named rows follow the positional ones when a fixture has both.
  for (const auto& r : in.named) out.rows.push_back(cellsOf([&](const std::string& n) { return r.at(n); }));
  return out;
}

// Takes its behaviour from its name: the SQL Server name adds query parsing and exact fixtures,
// and both known names add the real driver's settings check.
class FakeDriver : public sqlDrivers::SQLDriver {
 public:
  FakeDriver(std::shared_ptr<FakeDatabase::State> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}

  utils::Status Connect() override {
    std::lock_guard g(s_->mu);
    // A failed connect is not counted and leaves the driver unconnected, so its queries go on
    // failing.
    if (s_->connectError) return utils::Fail(*s_->connectError);
    ++s_->connects;
    connected_ = true;
    return utils::Ok();
  }

  utils::Status Setup(const sqlDrivers::Config& config) override {
    {
      std::lock_guard g(s_->mu);
      if (s_->setupError) return utils::Fail(*s_->setupError);
    }
    // The same record check as the real driver of this name.
    utils::Status st = utils::Ok();
    // A temporary real driver judges the settings, outside the lock. Only settings it accepts are
    // kept for LastSetup.
    if (name_ == enums::SQLDrivers.MSSQL) st = sqlDrivers::MSSQLDriver().Setup(config);
    else if (name_ == enums::SQLDrivers.POSTGRES) st = sqlDrivers::PostgresDriver().Setup(config);
    if (!st) return st;
    std::lock_guard g(s_->mu);
    s_->lastSetup = config.fields();
    return utils::Ok();
  }

  utils::Status Query(const std::string& query, const sqlDrivers::RowHandler& handler) override {
    std::vector<FakeDatabase::State::Rule> rules;
    {
      std::lock_guard g(s_->mu);
      // Recorded before any check, so Queries also lists texts sent without a connection and texts
      // that were refused.
      s_->queries.push_back(query);
      if (!connected_) return utils::Failf("sql: database is closed");
      // Working on a copy lets predicates and the row handler run without the mutex, so they may
      // call the database's own methods.
      rules = s_->rules;
    }
    auto answer = Answer(query, rules);
    if (!answer) return utils::Fail(answer.error());
    FakeResult result = std::move(*answer);
    // A query error comes before a cursor exists, so the open count is not touched.
    if (result.queryError) return utils::Fail(*result.queryError);
    {
      std::lock_guard g(s_->mu);
      ++s_->openCursors;
    }
    auto state = s_;
    FakeRows rows(std::move(result), [state] {
      std::lock_guard g(state->mu);
      --state->openCursors;
    });
    return sqlDrivers::RunHandler(rows, handler);
  }

 private:
  // Picks the fixture for a query; among rules of one kind, the first registered match wins. Exact
  // rules are consulted only for the SQL Server name, and ahead of the others. For other names
  // nothing is parsed, order stays empty and the fixture keeps its own column order.
  utils::Result<FakeResult> Answer(const std::string& query, const std::vector<FakeDatabase::State::Rule>& rules) {
    const bool tsql = name_ == enums::SQLDrivers.MSSQL;
    if (tsql)
      for (const auto& r : rules)
        if (r.exact && r.match(query)) return Checked(Arranged(r.result, {}, r.name, query));
    std::vector<std::string> order;
    if (tsql) {
      auto parsed = ParseSelect(query);
      if (!parsed) return Refuse("fake driver: the query " + parsed.error().text());
      order = ColumnNames(parsed->ast);
    }
    for (const auto& r : rules)
      if (!r.exact && r.match(query)) return Checked(Arranged(r.result, order, r.name, query));
    // A query without a fixture gives a plain error: it is not listed among the refusals and does
    // not by itself fail the test.
    return utils::Failf("fake driver: no fixture for query: {}", query);
  }

  // A fixture that fails the query has no columns to match.
  static utils::Result<FakeResult> Arranged(const FakeResult& in, const std::vector<std::string>& order,
                                            const std::string& rule, const std::string& query) {
    if (in.queryError) return in;
    // The qualifier is needed, because the bare name would find this member again.
    return sql::Arranged(in, order, rule, query);
  }

  utils::Result<FakeResult> Checked(utils::Result<FakeResult> r) {
    if (!r) return Refuse(r.error().text());
    return r;
  }

  // Records the reason and returns it as an error in either case. Unless refusals are expected, it
  // also fails the running test, so a mismatch shows even when the calling code swallows the
  // error.
  utils::Result<FakeResult> Refuse(const std::string& why) {
    bool expected;
    {
      std::lock_guard g(s_->mu);
      s_->refusals.push_back(why);
      expected = s_->expectRefusals;
    }
    if (!expected) ADD_FAILURE() << why;
    return utils::Fail(utils::Error(why));
  }

  std::shared_ptr<FakeDatabase::State> s_;
  std::string name_;
  bool connected_ = false;
};

// The database whose drivers sqlDrivers::Get hands out, while one is installed.
std::mutex installedMu;
std::shared_ptr<FakeDatabase::State> installed;

}  // namespace

FakeDatabase::FakeDatabase() : state_(std::make_shared<State>()) {}
FakeDatabase::~FakeDatabase() = default;

FakeDatabase& FakeDatabase::On(std::string substring, FakeResult result) {
  std::string name = "\"" + substring + "\"";
  OnMatch([s = substring](const std::string& q) { return q.find(s) != std::string::npos; }, std::move(result),
          std::move(name));
  // Locked only now, because OnMatch takes the same mutex itself. Storing the substring is what
  // lets Save write this rule.
  std::lock_guard g(state_->mu);
  state_->rules.back().text = std::move(substring);
  return *this;
}

FakeDatabase& FakeDatabase::OnMatch(std::function<bool(const std::string&)> predicate, FakeResult result,
                                    std::string name) {
  std::lock_guard g(state_->mu);
  // No text is stored for a bare predicate, which is how Save recognises a rule it cannot write.
  state_->rules.push_back({std::move(predicate), std::move(result), std::move(name), false});
  return *this;
}

FakeDatabase& FakeDatabase::OnExact(std::string text, FakeResult result) {
  std::lock_guard g(state_->mu);
  std::string name = "the exact text \"" + text + "\"";
  state_->rules.push_back({[t = text](const std::string& q) { return q == t; }, std::move(result),
                           std::move(name), true, text});
  return *this;
}

FakeDatabase& FakeDatabase::OnExactPrefix(std::string prefix, FakeResult result) {
  std::lock_guard g(state_->mu);
  std::string name = "the text starting \"" + prefix + "\"";
  // Marked exact as well as prefix: it is matched before parsing like OnExact, and the second flag
  // lets Save and Load tell the two apart.
  state_->rules.push_back({[p = prefix](const std::string& q) { return q.starts_with(p); }, std::move(result),
                           std::move(name), true, prefix, true});
  return *this;
}

FakeDatabase& FakeDatabase::FailConnect(utils::Error e) {
  std::lock_guard g(state_->mu);
  state_->connectError = std::move(e);
  return *this;
}

FakeDatabase& FakeDatabase::FailGet(utils::Error e) {
  std::lock_guard g(state_->mu);
  state_->getError = std::move(e);
  return *this;
}

FakeDatabase& FakeDatabase::FailSetup(utils::Error e) {
  std::lock_guard g(state_->mu);
  state_->setupError = std::move(e);
  return *this;
}

FakeDatabase& FakeDatabase::ExpectRefusals() {
  std::lock_guard g(state_->mu);
  state_->expectRefusals = true;
  return *this;
}

// Hands out a driver directly, with no need for Install; an error set by FailGet does not apply on
// this path.
std::unique_ptr<sqlDrivers::SQLDriver> FakeDatabase::NewDriver(std::string_view name) {
  {
    std::lock_guard g(state_->mu);
    state_->names.emplace_back(name);
  }
  return std::make_unique<FakeDriver>(state_, std::string(name));
}

FakeDatabase::Installed FakeDatabase::Install() {
  std::lock_guard g(installedMu);
  Installed i;
  // The handle remembers what was installed before, so nested installs work as a stack and must
  // end in reverse order.
  i.prev_ = installed;
  i.active_ = true;
  installed = state_;
  return i;
}

FakeDatabase::Installed::~Installed() {
  if (!active_) return;
  std::lock_guard g(installedMu);
  installed = std::static_pointer_cast<State>(prev_);
}

std::vector<std::string> FakeDatabase::Queries() const {
  std::lock_guard g(state_->mu);
  return state_->queries;
}

std::vector<std::string> FakeDatabase::Refusals() const {
  std::lock_guard g(state_->mu);
  return state_->refusals;
}

namespace {
// Cells may hold any bytes (a uniqueidentifier's wire form): hex in the file.
nlohmann::json CellJson(const sqlDrivers::Cell& c) { return c ? nlohmann::json(utils::crypto::Hex(*c)) : nlohmann::json(); }
// Reads two hex digits per byte: "4142" becomes "AB". Null is a SQL NULL, while an empty string is
// a cell holding empty text.
sqlDrivers::Cell CellOf(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  const std::string hex = j.get<std::string>();
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}
nlohmann::json ErrorJson(const std::optional<utils::Error>& e) { return e ? nlohmann::json(e->text()) : nlohmann::json(); }
// Only the message text makes the round trip through the file.
std::optional<utils::Error> ErrorOf(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  return utils::Error(j.get<std::string>());
}
}  // namespace

// Writes the rules in registration order, since that order decides which one answers. The connect
// error and the refusal setting go along; the setup and get errors and the recorded calls do not.
utils::Status FakeDatabase::Save(const std::string& path) const {
  std::lock_guard g(state_->mu);
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& r : state_->rules) {
    if (!r.text) return utils::Failf("fake driver: the fixture {} is a predicate and cannot be saved", r.name);
    nlohmann::json rows = nlohmann::json::array(), named = nlohmann::json::array(), types = nlohmann::json::array();
    for (const auto& row : r.result.rows) {
      nlohmann::json cells = nlohmann::json::array();
      for (const auto& c : row) cells.push_back(CellJson(c));
      rows.push_back(cells);
    }
    for (const auto& row : r.result.named) {
      nlohmann::json cells = nlohmann::json::object();
      for (const auto& [k, c] : row) cells[k] = CellJson(c);
      named.push_back(cells);
    }
    for (auto t : r.result.types) types.push_back(static_cast<int>(t));
    rules.push_back({{"text", utils::crypto::Hex(*r.text)}, {"exact", r.exact}, {"prefix", r.prefix}, {"columns", r.result.columns},
                     {"rows", rows}, {"named", named}, {"types", types},
                     {"queryError", ErrorJson(r.result.queryError)}, {"cursorError", ErrorJson(r.result.cursorError)},
                     {"rowsBeforeError", r.result.rowsBeforeError}});
  }
  nlohmann::json file = {{"rules", rules}, {"connectError", ErrorJson(state_->connectError)},
                         {"expectRefusals", state_->expectRefusals}};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << file.dump();
  // A file that could not be opened is caught here too, because writing to it sets the stream's
  // fail state.
  if (!out) return utils::Failf("fake driver: cannot write {}", path);
  return utils::Ok();
}

utils::Result<std::unique_ptr<FakeDatabase>> FakeDatabase::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Parsing without exceptions turns a missing or malformed file into a discarded value, which the
  // next line reports.
  auto file = nlohmann::json::parse(in, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return utils::Failf("fake driver: {} is not a saved database", path);
  auto db = std::make_unique<FakeDatabase>();
  // A missing key or a value of the wrong type throws inside this block and comes back as an error
  // naming the file.
  try {
    for (const auto& r : file.at("rules")) {
      FakeResult res;
      res.columns = r.at("columns").get<std::vector<std::string>>();
      for (const auto& row : r.at("rows")) {
        sqlDrivers::Row cells;
        for (const auto& c : row) cells.push_back(CellOf(c));
        res.rows.push_back(std::move(cells));
      }
      for (const auto& row : r.at("named")) {
        NamedRow cells;
        for (const auto& [k, c] : row.items()) cells[k] = CellOf(c);
        res.named.push_back(std::move(cells));
      }
      for (const auto& t : r.at("types")) res.types.push_back(static_cast<sqlDrivers::ColumnType>(t.get<int>()));
      res.queryError = ErrorOf(r.at("queryError"));
      res.cursorError = ErrorOf(r.at("cursorError"));
      res.rowsBeforeError = r.at("rowsBeforeError").get<size_t>();
      std::string text = *CellOf(r.at("text"));
      // The prefix flag is tested first because prefix rules are also saved as exact. A file
      // without that key loads its rules as not prefixed.
      if (r.value("prefix", false)) db->OnExactPrefix(std::move(text), std::move(res));
      else if (r.at("exact").get<bool>()) db->OnExact(std::move(text), std::move(res));
      else db->On(std::move(text), std::move(res));
    }
    if (auto e = ErrorOf(file.at("connectError"))) db->FailConnect(*e);
    if (file.at("expectRefusals").get<bool>()) db->ExpectRefusals();
  } catch (const std::exception& e) {
    return utils::Failf("fake driver: {}: {}", path, e.what());
  }
  return db;
}

std::vector<std::string> FakeDatabase::DriverNames() const {
  std::lock_guard g(state_->mu);
  return state_->names;
}

std::optional<sqlDrivers::Fields> FakeDatabase::LastSetup() const {
  std::lock_guard g(state_->mu);
  return state_->lastSetup;
}

// Gives the value as text, so a port of 1433 reads "1433". The bracketed answers separate no
// accepted setup at all from a setup without that field.
std::string FakeDatabase::LastSetupField(const std::string& name) const {
  auto fields = LastSetup();
  if (!fields) return "<no setup>";
  for (const auto& f : *fields)
    if (f.name == name) return std::visit([](const auto& v) { return fmt::format("{}", v); }, f.value);
  return "<missing>";
}

int FakeDatabase::Connects() const {
  std::lock_guard g(state_->mu);
  return state_->connects;
}

// Returns to zero once each cursor opened by a query has been closed, which lets a test detect one
// left open.
int FakeDatabase::OpenCursors() const {
  std::lock_guard g(state_->mu);
  return state_->openCursors;
}

}  // namespace testsupport::sql

// Overrides the shipped library's empty test seam: while a FakeDatabase is installed, Get answers "mssql" and
// "postgres" with its drivers.
namespace sqlDrivers {
utils::Result<std::unique_ptr<SQLDriver>> TestDriver(std::string_view driverName) {
  // The local pointer keeps the state alive after installedMu is released, even if the install
  // ends meanwhile, and the two mutexes are never held together here.
  std::shared_ptr<testsupport::sql::FakeDatabase::State> state;
  {
    std::lock_guard g(testsupport::sql::installedMu);
    state = testsupport::sql::installed;
  }
  // An empty pointer is a success that says no fake applies: nothing is installed, or the name is
  // neither of the two.
  if (!state || (driverName != enums::SQLDrivers.MSSQL && driverName != enums::SQLDrivers.POSTGRES)) return nullptr;
  {
    std::lock_guard g(state->mu);
    // Recorded before the error is checked, so DriverNames also lists requests that FailGet turned
    // down.
    state->names.emplace_back(driverName);
    if (state->getError) return utils::Fail(*state->getError);
  }
  return std::unique_ptr<SQLDriver>(std::make_unique<testsupport::sql::FakeDriver>(state, std::string(driverName)));
}
}  // namespace sqlDrivers
