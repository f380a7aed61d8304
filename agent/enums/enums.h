#pragma once
// Constant names shared by the SQL-based importers.
#include <string_view>

namespace enums {

struct sqlDriversEnum {
  std::string_view MSSQL;
  std::string_view POSTGRES;
};

// The catalogue driver names importers pass to sqlDrivers::Get / sqlDrivers::Build.
inline constexpr sqlDriversEnum SQLDrivers{"mssql", "postgres"};

}  // namespace enums
