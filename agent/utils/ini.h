#pragma once
// settings.ini reading, shared by the agent and the service runner so both report a bad file the same way.
// "[section]" lines, "key=value" (or "key: value") lines, comment lines starting with ';' or '#', and a comment
// after a value when " ;" starts it. Lines of any length up to MaxIniLine are read whole; blanks before a key are
// ignored (there are no continuation lines).
#include <map>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils {

inline constexpr size_t MaxIniLine = 1 << 20;

// Keys by section; a key given twice keeps its last value.
struct IniFile {
  std::map<std::string, std::map<std::string, std::string>> sections;
  // Empty when the section or the key is missing.
  std::string Get(const std::string& section, const std::string& key) const;
};

// Errors: "line N too long", "malformed line N" (N counts from 1).
Result<IniFile> ParseIni(std::string_view text);

// A file that cannot be opened, is not a regular file, or holds a malformed or overlong line is an error as a
// whole: none of its keys count. Errors: "open <path>: cannot read file", "<path>: not a regular file",
// "<path>: line N too long", "<path>: malformed line N".
Result<IniFile> LoadIni(const std::string& path);

}  // namespace utils
