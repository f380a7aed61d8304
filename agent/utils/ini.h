#pragma once
// settings.ini reading, shared by the agent and the service runner so both report a bad file the same way.
#include <map>
#include <string>

#include "utils/error.h"

namespace utils {

// Keys by section; a key given twice keeps its last value.
struct IniFile {
  std::map<std::string, std::map<std::string, std::string>> sections;
  // Empty when the section or the key is missing.
  std::string Get(const std::string& section, const std::string& key) const;
};

// A file that cannot be opened, or holds a malformed line, is an error as a whole: none of its keys count.
Result<IniFile> LoadIni(const std::string& path);

}  // namespace utils
