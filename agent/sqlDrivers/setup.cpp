#include "sqlDrivers/setup.h"

#include <mutex>

#include "enums/enums.h"
#include "sqlDrivers/mssql/mssql.h"
#include "sqlDrivers/postgres/postgres.h"

namespace sqlDrivers {

namespace {
std::mutex factoryMu;
DriverFactory& Factory() {
  static DriverFactory f;
  return f;
}
}  // namespace

void SetDriverFactoryForTests(DriverFactory factory) {
  std::lock_guard g(factoryMu);
  Factory() = std::move(factory);
}

utils::Result<std::unique_ptr<SQLDriver>> Get(std::string_view driverName) {
  {
    std::lock_guard g(factoryMu);
    if (Factory())
      if (auto d = Factory()(driverName)) return d;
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
