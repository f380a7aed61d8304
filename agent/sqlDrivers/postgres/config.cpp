/*
 * Copies the generic config into the driver's typed record, replacing the stored one only after
 * the fields were read, so a failed read keeps the earlier settings.
 */
#include "sqlDrivers/postgres/postgres.h"

namespace sqlDrivers {

namespace {
// Setup takes the values by position and type, so order and kinds here must match its std::get
// calls.
constexpr FieldSpec kFields[] = {
    {"DatabaseHost", Kind::String}, {"DatabasePort", Kind::Int}, {"DatabaseName", Kind::String},
    {"Username", Kind::String},     {"Password", Kind::String},
};
}  // namespace

utils::Status PostgresDriver::Setup(const Config& config) {
  auto v = ReadConfigFields(config, kFields);
  if (!v) return std::unexpected(v.error());
  PostgresConfig c;
  c.DatabaseHost = std::get<std::string>((*v)[0]);
  c.DatabasePort = std::get<int64_t>((*v)[1]);
  c.DatabaseName = std::get<std::string>((*v)[2]);
  c.Username = std::get<std::string>((*v)[3]);
  c.Password = std::get<std::string>((*v)[4]);
  config_ = std::move(c);
  return utils::Ok();
}

}  // namespace sqlDrivers
