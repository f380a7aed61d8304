#include "setup/setup.h"

#include <sys/stat.h>

#include <iostream>

#include <fmt/format.h>
#include <ini.h>

#include "repositories/repositories.h"
#include "seeders/seeders.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace setup {

namespace {

struct Values {
  std::string globalUrl, hubUrl, hubActive;
};

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* v = static_cast<Values*>(user);
  std::string_view s(section), n(name);
  if (s == "GLOBAL" && n == "URL") v->globalUrl = value;
  else if (s == "HUB" && n == "URL") v->hubUrl = value;
  else if (s == "HUB" && n == "ACTIVE") v->hubActive = value;
  return 1;
}

}  // namespace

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
  Values v;
  int rc = ini_parse(path.c_str(), OnEntry, &v);
  if (rc != 0) {
    std::string why = rc < 0 ? fmt::format("open {}: cannot read file", path)
                             : fmt::format("{}: malformed line {}", path, rc);
    std::cout << "Error opening setting file: " << why << std::flush;
    utils::PressEnterToExit();
    std::exit(1);
  }
  variables::GUrl = v.globalUrl;
  variables::HubUrl = v.hubUrl;
  variables::IsHubActive = ParseActive(v.hubActive);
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
