#include "sqlDrivers/setup.h"

#include <charconv>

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

utils::Result<int64_t> PortSetting(const std::string& value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    return utils::Failf("invalid database_port \"{}\": not a decimal integer", value);
  if (ec == std::errc::result_out_of_range)
    return utils::Failf("invalid database_port \"{}\": value out of range", value);
  return port;
}

}  // namespace sqlDrivers
