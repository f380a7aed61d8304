#include "support/sql/fake_driver.h"

#include <mutex>

#include "enums/enums.h"
#include "sqlDrivers/mssql/mssql.h"
#include "sqlDrivers/postgres/postgres.h"

namespace testsupport::sql {

struct FakeDatabase::State {
  struct Rule {
    std::function<bool(const std::string&)> match;
    FakeResult result;
  };
  mutable std::mutex mu;
  std::vector<Rule> rules;
  std::vector<std::string> queries;
  std::vector<std::string> names;
  std::optional<sqlDrivers::Fields> lastSetup;
  std::optional<utils::Error> connectError, setupError;
  int connects = 0;
  int openCursors = 0;
};

FakeRows::FakeRows(FakeResult r, std::function<void()> onClose) : r_(std::move(r)), onClose_(std::move(onClose)) {
  for (size_t i = 0; i < r_.columns.size(); ++i)
    columns_.push_back({r_.columns[i], i < r_.types.size() ? r_.types[i] : sqlDrivers::ColumnType::Text});
}

void FakeRows::Close() {
  if (closed_) return;
  closed_ = true;
  if (onClose_) onClose_();
}

utils::Result<bool> FakeRows::Fetch(sqlDrivers::Row& row) {
  if (closed_) return utils::Failf("sql: Rows are closed");
  if (r_.cursorError && next_ >= std::min(r_.rowsBeforeError, r_.rows.size())) return utils::Fail(*r_.cursorError);
  if (next_ >= r_.rows.size()) return false;
  row = r_.rows[next_++];
  return true;
}

namespace {

class FakeDriver : public sqlDrivers::SQLDriver {
 public:
  FakeDriver(std::shared_ptr<FakeDatabase::State> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}

  utils::Status Connect() override {
    std::lock_guard g(s_->mu);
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
    if (name_ == enums::SQLDrivers.MSSQL) st = sqlDrivers::MSSQLDriver().Setup(config);
    else if (name_ == enums::SQLDrivers.POSTGRES) st = sqlDrivers::PostgresDriver().Setup(config);
    if (!st) return st;
    std::lock_guard g(s_->mu);
    s_->lastSetup = config.fields();
    return utils::Ok();
  }

  utils::Status Query(const std::string& query, const sqlDrivers::RowHandler& handler) override {
    FakeResult result;
    {
      std::lock_guard g(s_->mu);
      s_->queries.push_back(query);
      if (!connected_) return utils::Failf("sql: database is closed");
      const FakeDatabase::State::Rule* hit = nullptr;
      for (const auto& r : s_->rules)
        if (r.match(query)) { hit = &r; break; }
      if (!hit) return utils::Failf("fake driver: no fixture for query: {}", query);
      result = hit->result;
      if (result.queryError) return utils::Fail(*result.queryError);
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
  std::shared_ptr<FakeDatabase::State> s_;
  std::string name_;
  bool connected_ = false;
};

}  // namespace

FakeDatabase::FakeDatabase() : state_(std::make_shared<State>()) {}
FakeDatabase::~FakeDatabase() = default;

FakeDatabase& FakeDatabase::On(std::string substring, FakeResult result) {
  return OnMatch([s = std::move(substring)](const std::string& q) { return q.find(s) != std::string::npos; },
                 std::move(result));
}

FakeDatabase& FakeDatabase::OnMatch(std::function<bool(const std::string&)> predicate, FakeResult result) {
  std::lock_guard g(state_->mu);
  state_->rules.push_back({std::move(predicate), std::move(result)});
  return *this;
}

FakeDatabase& FakeDatabase::FailConnect(utils::Error e) {
  std::lock_guard g(state_->mu);
  state_->connectError = std::move(e);
  return *this;
}

FakeDatabase& FakeDatabase::FailSetup(utils::Error e) {
  std::lock_guard g(state_->mu);
  state_->setupError = std::move(e);
  return *this;
}

std::unique_ptr<sqlDrivers::SQLDriver> FakeDatabase::NewDriver(std::string_view name) {
  {
    std::lock_guard g(state_->mu);
    state_->names.emplace_back(name);
  }
  return std::make_unique<FakeDriver>(state_, std::string(name));
}

FakeDatabase::Installed FakeDatabase::Install() {
  auto state = state_;
  sqlDrivers::SetDriverFactoryForTests([state](std::string_view name) -> std::unique_ptr<sqlDrivers::SQLDriver> {
    if (name != enums::SQLDrivers.MSSQL && name != enums::SQLDrivers.POSTGRES) return nullptr;
    {
      std::lock_guard g(state->mu);
      state->names.emplace_back(name);
    }
    return std::make_unique<FakeDriver>(state, std::string(name));
  });
  Installed i;
  i.active_ = true;
  return i;
}

FakeDatabase::Installed::~Installed() {
  if (active_) sqlDrivers::SetDriverFactoryForTests(nullptr);
}

std::vector<std::string> FakeDatabase::Queries() const {
  std::lock_guard g(state_->mu);
  return state_->queries;
}

std::vector<std::string> FakeDatabase::DriverNames() const {
  std::lock_guard g(state_->mu);
  return state_->names;
}

std::optional<sqlDrivers::Fields> FakeDatabase::LastSetup() const {
  std::lock_guard g(state_->mu);
  return state_->lastSetup;
}

int FakeDatabase::Connects() const {
  std::lock_guard g(state_->mu);
  return state_->connects;
}

int FakeDatabase::OpenCursors() const {
  std::lock_guard g(state_->mu);
  return state_->openCursors;
}

}  // namespace testsupport::sql
