#pragma once
// The INI reader of settings.ini: "[section]" lines, "key=value" (or "key: value") lines, comment lines starting
// with ';' or '#', and a comment after a value when " ;" starts it. Lines of any length up to MaxLine are read
// whole; blanks before a key are ignored (there are no continuation lines); the last of repeated keys wins.
#include <map>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace utils::ini {

using Section = std::map<std::string, std::string>;
using Sections = std::map<std::string, Section>;  // keys of lines before any section go under ""

inline constexpr size_t MaxLine = 1 << 20;

// Errors: "line N too long", "malformed line N" (N counts from 1).
Result<Sections> Parse(std::string_view text);

// Reads path, which must be a regular file, and parses it. Errors name the path: "<path>: line N too long",
// "<path>: malformed line N", "<path>: not a regular file", "open <path>: <reason>".
Result<Sections> Load(const std::string& path);

// The value of key in section, or "" when either is missing.
std::string Get(const Sections& s, const std::string& section, const std::string& key);

}  // namespace utils::ini
