#pragma once
// Picking a catalogue driver by name, and the one-call form that also configures and connects it.
#include <memory>
#include <string>
#include <string_view>

#include "sqlDrivers/driver/driver.h"

namespace sqlDrivers {

// "mssql" gives a new SQL Server driver, "postgres" a new PostgreSQL driver (exact, case-sensitive); any other
// name fails with "driver not supported: %s".
utils::Result<std::unique_ptr<SQLDriver>> Get(std::string_view driverName);

// Get, Setup with config, Connect; the first error is returned as it is and no driver is returned.
utils::Result<std::unique_ptr<SQLDriver>> Build(std::string_view driverName, const Config& config);

// The "database_port" setting of an importer's connection as a decimal integer (one leading '+' allowed):
// "invalid database_port \"%s\": not a decimal integer" (a missing setting reads as the empty text) or
// "... value out of range".
utils::Result<int64_t> PortSetting(const std::string& value);

}  // namespace sqlDrivers
