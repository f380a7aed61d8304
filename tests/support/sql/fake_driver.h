#pragma once
// A stand-in catalogue database for importer tests: an SQLDriver that answers each query with fixture rows.
//
//   testsupport::sql::FakeDatabase db;                 // #include "support/sql/fake_driver.h"
//   db.On("FROM BJobs", {.columns = {"session_id", "policy_name"},
//                        .rows = {{"1", "Daily"}, {"2", std::nullopt}}});      // nullopt is NULL
//   db.OnMatch([](const std::string& q) { return q.starts_with("SELECT @@SERVERNAME"); },
//              {.columns = {"name"}, .rows = {{"SRV1"}}});
//   db.On("xp_readerrorlog", {.queryError = utils::Error("boom")});          // Query fails, handler not run
//   db.On("Restore", {.columns = {"id"}, .rows = {{"1"}, {"2"}},
//                     .cursorError = utils::Error("connection reset"), .rowsBeforeError = 1});
//   auto installed = db.Install();  // sqlDrivers::Get / Build now hand out drivers of db
//   ... run the importer ...
//   EXPECT_THAT(db.Queries(), ...);  EXPECT_EQ(db.OpenCursors(), 0);
//
// Rules: the first fixture added whose substring (or predicate) matches a query answers it; a query that no
// fixture matches fails with "fake driver: no fixture for query: <text>". Every query text given is recorded,
// matched or not. Setup checks the record exactly as the real driver of that name does ("mssql" or "postgres";
// any other name checks nothing) and records its fields. Query before a successful Connect fails with
// "sql: database is closed", like the real drivers. The handler/cursor error rules and the closing of the
// cursor are those of the real drivers (sqlDrivers::RunHandler).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "sqlDrivers/setup.h"

namespace testsupport::sql {

struct FakeResult {
  std::vector<std::string> columns = {};
  std::vector<sqlDrivers::Row> rows = {};
  std::vector<sqlDrivers::ColumnType> types = {};  // per column; missing ones are Text
  std::optional<utils::Error> queryError = {};     // Query returns it before the handler runs
  std::optional<utils::Error> cursorError = {};    // Next() fails with it after rowsBeforeError rows
  size_t rowsBeforeError = static_cast<size_t>(-1);  // default: after the last row
};

// A cursor over fixture rows, for testing a row handler on its own.
class FakeRows : public sqlDrivers::Rows {
 public:
  explicit FakeRows(FakeResult r, std::function<void()> onClose = {});
  ~FakeRows() override { Close(); }
  void Close() override;
  bool closed() const { return closed_; }

 protected:
  utils::Result<bool> Fetch(sqlDrivers::Row& row) override;

 private:
  FakeResult r_;
  size_t next_ = 0;
  bool closed_ = false;
  std::function<void()> onClose_;
};

class FakeDatabase {
 public:
  FakeDatabase();
  ~FakeDatabase();

  FakeDatabase& On(std::string substring, FakeResult result);
  FakeDatabase& OnMatch(std::function<bool(const std::string&)> predicate, FakeResult result);
  // Connect (or Setup) of every driver fails with this error from now on.
  FakeDatabase& FailConnect(utils::Error e);
  FakeDatabase& FailSetup(utils::Error e);

  // A new driver of this database; name selects which record check Setup applies.
  std::unique_ptr<sqlDrivers::SQLDriver> NewDriver(std::string_view name = "mssql");

  // While the returned guard lives, sqlDrivers::Get answers "mssql" and "postgres" with drivers of this
  // database (other names still fail as usual).
  class Installed {
   public:
    Installed() = default;
    Installed(Installed&& o) noexcept : active_(o.active_) { o.active_ = false; }
    ~Installed();
   private:
    friend class FakeDatabase;
    bool active_ = false;
  };
  Installed Install();

  std::vector<std::string> Queries() const;     // every query text, in order
  std::vector<std::string> DriverNames() const;  // the name of every driver handed out, in order
  std::optional<sqlDrivers::Fields> LastSetup() const;  // fields of the last successful Setup
  int Connects() const;     // successful Connect calls
  int OpenCursors() const;  // cursors handed to a handler and not yet closed (0 after every Query)

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport::sql
