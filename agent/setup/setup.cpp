#include "setup/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include "repositories/repositories.h"
#include "seeders/seeders.h"
#include "utils/files.h"
#include "utils/ini.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace setup {

std::string SettingsPath() { return variables::GPATH.empty() ? config : utils::JoinPath(variables::GPATH, config); }

void PrepareLocalFiles() {
  // import.db holds connection ids (with the agent's signature enough to fetch a product password) and storage/
  // holds logs and work folders: neither is for other local users. A new import.db is made 0600 here; an older
  // one, or an older storage/ folder, open to others is narrowed once with a warning.
  std::string store = repositories::DatabasePath();
  auto narrowed = utils::NarrowFileMode(store);
  if (!narrowed) utils::Fatal(fmt::format("Error connecting to database: {}", narrowed.error().text()));
  if (*narrowed)
    utils::MakeLog(fmt::format("{} was open to other users (mode {:04o}); narrowed to {:04o}", store, **narrowed,
                               **narrowed & 07700),
                   "warning");
  if (auto fd = utils::CreateNewFile(store); fd) ::close(*fd);  // an existing file is kept as it is

  std::string storage = utils::JoinPath(variables::GPATH, "storage");
  struct stat st{};
  if (::lstat(storage.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      st.st_uid == ::geteuid()) {
    if (auto done = utils::NarrowDir(storage); done)
      utils::MakeLog(fmt::format("{} was open to other users (mode {:04o}); narrowed to {:04o}", storage,
                                 st.st_mode & 07777, st.st_mode & 07700),
                     "warning");
  }
}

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
  PrepareLocalFiles();
  auto db = repositories::DBConnection();
  if (!db) utils::Fatal(fmt::format("Error connecting to database: {}", db.error().text()));
  for (const auto& stmt : repositories::SchemaStatements())
    if (auto r = db->Exec(stmt); !r) utils::Fatal(fmt::format("Error configuring the database: {}", r.error().text()));
  seeders::SeedTools(*db);
  db->Close();
}

}  // namespace setup
