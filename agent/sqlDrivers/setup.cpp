#include "sqlDrivers/setup.h"

#include "enums/enums.h"
#include "sqlDrivers/mssql/mssql.h"
#include "sqlDrivers/postgres/postgres.h"

namespace sqlDrivers {

// Test programs link a stand-in database that may answer first (a null result falls through to the real
// drivers, a failure is Get's failure); the shipped program links none, so this stays unresolved and is never called.
utils::Result<std::unique_ptr<SQLDriver>> TestDriver(std::string_view driverName) __attribute__((weak));

utils::Result<std::unique_ptr<SQLDriver>> Get(std::string_view driverName) {
  if (TestDriver) {
    auto d = TestDriver(driverName);
    if (!d || *d) return d;
  }
  if (driverName == enums::SQLDrivers.MSSQL) return std::unique_ptr<SQLDriver>(new MSSQLDriver());
  if (driverName == enums::SQLDrivers.POSTGRES) return std::unique_ptr<SQLDriver>(new PostgresDriver());
  return utils::Failf("driver not supported: {}", driverName);
}

utils::Result<std::unique_ptr<SQLDriver>> Build(std::string_view driverName, const Config& config) {
  auto d = Get(driverName);
  if (!d) return d;
  if (auto st = (*d)->Setup(config); !st) return std::unexpected(st.error());
  if (auto st = (*d)->Connect(); !st) return std::unexpected(st.error());
  return d;
}

}  // namespace sqlDrivers
