#include "setup/setup.h"

#include <sys/stat.h>

#include <iostream>

#include <fmt/format.h>

#include "repositories/repositories.h"
#include "seeders/seeders.h"
#include "utils/ini.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace setup {

std::string SettingsPath() { return variables::GPATH.empty() ? config : utils::JoinPath(variables::GPATH, config); }

bool ParseActive(const std::string& v) {
  static const char* yes[] = {"1", "t", "T", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  for (const char* w : yes)
    if (v == w) return true;
  return false;  // the "no" words, anything else, empty or missing
}

void Setting() {
  std::string path = SettingsPath();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    std::cout << "setting file not found in the path:  " << path << std::endl;
    utils::PressEnterToExit();
    std::exit(1);
  }
  auto ini = utils::LoadIni(path);
  if (!ini) {
    std::cout << "Error opening setting file: " << ini.error().text() << std::flush;
    utils::PressEnterToExit();
    std::exit(1);
  }
  variables::GUrl = ini->Get("GLOBAL", "URL");
  variables::HubUrl = ini->Get("HUB", "URL");
  variables::IsHubActive = ParseActive(ini->Get("HUB", "ACTIVE"));
}

void SetupDatabase() {
  auto db = repositories::DBConnection();
  if (!db) utils::Fatal(fmt::format("Error connecting to database: {}", db.error().text()));
  for (const auto& stmt : repositories::SchemaStatements())
    if (auto r = db->Exec(stmt); !r) utils::Fatal(fmt::format("Error configuring the database: {}", r.error().text()));
  seeders::SeedTools(*db);
  db->Close();
}

}  // namespace setup
