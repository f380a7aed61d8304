#pragma once
#include "utils/sqlite.h"

namespace seeders {
// Adds every registered tool name that tools does not hold yet; ids once given never change.
void SeedTools(utils::sqlite::Db& db);
}  // namespace seeders
