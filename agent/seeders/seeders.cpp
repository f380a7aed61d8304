/*
 * Fills the tools table from the import registry, looking up each name first and inserting it only
 * when absent, so repeated runs add no duplicates. A database error goes to utils::Fatal.
 */
#include "seeders/seeders.h"

#include <fmt/format.h>

#include "imports/registry.h"
#include "utils/logs.h"

namespace seeders {

void SeedTools(utils::sqlite::Db& db) {
  for (const auto& name : imports::GetToolNames()) {
    auto st = db.Prepare("SELECT name FROM tools WHERE name = ? LIMIT 1", {name});
    if (!st) utils::Fatal(fmt::format("Error querying the database: {}", st.error().text()));
    auto row = st->Step();
    if (!row) utils::Fatal(fmt::format("Error querying the database: {}", row.error().text()));
    // Ends the lookup before the insert on the same connection; row already holds the answer.
    st->Finalize();
    if (*row) continue;
    if (auto ins = db.Exec("INSERT INTO tools (name) VALUES (?)", {name}); !ins)
      utils::Fatal(fmt::format("Error inserting into the database: {}", ins.error().text()));
  }
}

}  // namespace seeders
