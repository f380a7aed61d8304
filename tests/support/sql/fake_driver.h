#pragma once
// A stand-in catalogue database for importer tests: an SQLDriver that answers each query with fixture rows.
//
//   testsupport::sql::FakeDatabase db;                 // #include "support/sql/fake_driver.h"
//   db.On("FROM msdb.dbo.backupset", {.named = {{{"backup_set_id", "7001"}, {"type", "D"},
//                                                {"expiration_date", std::nullopt}}}});  // nullopt is NULL
//   db.On("FROM BJobs", {.columns = {"session_id", "policy_name"},             // the same, by position
//                        .rows = {{"1", "Daily"}, {"2", std::nullopt}}});
//   db.OnExact("SELECT @@SERVERNAME;", {.columns = {""}, .rows = {{"SRV1"}}});
//   db.OnExact("SET LANGUAGE English; EXEC xp_readerrorlog 0, 1, N'Backup failed', null, '...', '...';",
//              {.queryError = utils::Error("boom")});                        // Query fails, handler not run
//   db.On("restorehistory", {.columns = {"id"}, .rows = {{"1"}, {"2"}},
//                            .cursorError = utils::Error("connection reset"), .rowsBeforeError = 1});
//   auto installed = db.Install();  // sqlDrivers::Get / Build now hand out drivers of db
//   ... run the importer ...
//   EXPECT_THAT(db.Queries(), ...);  EXPECT_EQ(db.OpenCursors(), 0);
//
// Rows are written as SQL Server returns them: datetimes in the driver's text form ("2024-05-01 09:15:00.120"),
// numbers as text, NULL as nullopt.
//
// SQL Server texts ("mssql" drivers) are held to the real T-SQL parser (support/sql/tsql.h):
// - a text equal to an OnExact fixture is answered by it whole (for what the parser cannot take: EXEC ...,
//   SELECT @@SERVERNAME), its columns in the fixture's order;
// - every other text must parse as one SELECT, after a leading "SET LANGUAGE English; " (compared whole). The
//   first On/OnMatch fixture that matches it answers, its columns put in the order of the parsed select list.
//   Every name of the select list (alias, or a plain column's name) must be a column of the fixture and the
//   counts must agree, so a column swapped in the SELECT, or a scan that reads the wrong position, shows.
// A text that fails these rules is refused: Query returns the failure (naming the fixture and the text) and the
// running test fails, unless ExpectRefusals() was called (for tests of the refusals themselves). "postgres"
// drivers answer by substring with the fixture's column order, unparsed.
//
// A query that no fixture matches fails with "fake driver: no fixture for query: <text>". Every query text given
// is recorded, matched or not. Setup checks the record exactly as the real driver of that name does ("mssql" or
// "postgres"; any other name checks nothing) and records its fields. Query before a successful Connect fails with
// "sql: database is closed", like the real drivers. The handler/cursor error rules and the closing of the
// cursor are those of the real drivers (sqlDrivers::RunHandler).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "sqlDrivers/setup.h"

namespace testsupport::sql {

// One result row by column name.
using NamedRow = std::map<std::string, sqlDrivers::Cell>;

struct FakeResult {
  std::vector<std::string> columns = {};           // the column names of `rows`, in their order
  std::vector<sqlDrivers::Row> rows = {};          // by position, in the order of columns
  std::vector<NamedRow> named = {};                // by name (columns, when given, must name the same set)
  std::vector<sqlDrivers::ColumnType> types = {};  // per column of `columns`; missing ones are Text
  std::optional<utils::Error> queryError = {};     // Query returns it before the handler runs
  std::optional<utils::Error> cursorError = {};    // Next() fails with it after rowsBeforeError rows
  size_t rowsBeforeError = static_cast<size_t>(-1);  // default: after the last row
};

// A cursor over fixture rows (by position, as `columns` and `rows` give them), for testing a row handler alone.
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
  FakeDatabase& OnMatch(std::function<bool(const std::string&)> predicate, FakeResult result,
                        std::string name = "a predicate");
  FakeDatabase& OnExact(std::string text, FakeResult result);
  // As OnExact, for every text starting with prefix (a text whose end the test cannot know, such as a window
  // ending at the run's clock).
  FakeDatabase& OnExactPrefix(std::string prefix, FakeResult result);
  // Connect (or Setup) of every driver fails with this error from now on.
  FakeDatabase& FailConnect(utils::Error e);
  FakeDatabase& FailSetup(utils::Error e);
  // sqlDrivers::Get of "mssql" or "postgres" fails with this error from now on (while installed).
  FakeDatabase& FailGet(utils::Error e);
  // Refused texts fail only their query, not the running test.
  FakeDatabase& ExpectRefusals();

  // A new driver of this database; name selects which record check Setup applies.
  std::unique_ptr<sqlDrivers::SQLDriver> NewDriver(std::string_view name = "mssql");

  // While the returned guard lives, sqlDrivers::Get answers "mssql" and "postgres" with drivers of this
  // database (other names still fail as usual).
  class Installed {
   public:
    Installed() = default;
    Installed(Installed&& o) noexcept : prev_(std::move(o.prev_)), active_(o.active_) { o.active_ = false; }
    ~Installed();
   private:
    friend class FakeDatabase;
    std::shared_ptr<void> prev_;
    bool active_ = false;
  };
  Installed Install();

  // The fixtures written to a file and read back in another process (the agent's test build installs the
  // database a file names): On, OnExact and OnExactPrefix fixtures, FailConnect and ExpectRefusals carry over; a database
  // holding OnMatch fixtures cannot be saved.
  utils::Status Save(const std::string& path) const;
  static utils::Result<std::unique_ptr<FakeDatabase>> Load(const std::string& path);

  std::vector<std::string> Queries() const;     // every query text, in order
  std::vector<std::string> Refusals() const;    // the failure of every refused text, in order
  std::vector<std::string> DriverNames() const;  // the name of every driver handed out, in order
  std::optional<sqlDrivers::Fields> LastSetup() const;  // fields of the last successful Setup
  // One field of the last successful Setup as text; "<no setup>" or "<missing>" when there is none.
  std::string LastSetupField(const std::string& name) const;
  int Connects() const;     // successful Connect calls
  int OpenCursors() const;  // cursors handed to a handler and not yet closed (0 after every Query)

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport::sql
