/*
 * Turns a caller's config into the MSSQLConfig that Connect later reads.
 */
#include "sqlDrivers/mssql/mssql.h"

namespace sqlDrivers {

namespace {
// Setup reads the values back by position, so this order and its indexes 0 to 6 must change
// together, and each Kind must fit the type given to std::get there.
constexpr FieldSpec kFields[] = {
    {"DatabaseInstance", Kind::String}, {"DatabaseHost", Kind::String}, {"DatabasePort", Kind::Int},
    {"DatabaseName", Kind::String},     {"UseWindowsAuth", Kind::Bool}, {"Username", Kind::String},
    {"Password", Kind::String},
};
}  // namespace

utils::Status MSSQLDriver::Setup(const Config& config) {
  auto v = ReadConfigFields(config, kFields);
  if (!v) return std::unexpected(v.error());
  MSSQLConfig c;
  c.DatabaseInstance = std::get<std::string>((*v)[0]);
  c.DatabaseHost = std::get<std::string>((*v)[1]);
  c.DatabasePort = std::get<int64_t>((*v)[2]);
  c.DatabaseName = std::get<std::string>((*v)[3]);
  c.UseWindowsAuth = std::get<bool>((*v)[4]);
  c.Username = std::get<std::string>((*v)[5]);
  c.Password = std::get<std::string>((*v)[6]);
  // Assigned last, so a config that fails to read leaves the earlier one in place.
  config_ = std::move(c);
  return utils::Ok();
}

}  // namespace sqlDrivers
