#include "utils/ini.h"

#include <ini.h>

namespace utils {

namespace {

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  static_cast<IniFile*>(user)->sections[section][name] = value ? value : "";
  return 1;
}

}  // namespace

std::string IniFile::Get(const std::string& section, const std::string& key) const {
  auto s = sections.find(section);
  if (s == sections.end()) return "";
  auto k = s->second.find(key);
  return k == s->second.end() ? "" : k->second;
}

Result<IniFile> LoadIni(const std::string& path) {
  IniFile file;
  int rc = ini_parse(path.c_str(), OnEntry, &file);
  if (rc < 0) return Failf("open {}: cannot read file", path);
  if (rc > 0) return Failf("{}: malformed line {}", path, rc);
  return file;
}

}  // namespace utils
