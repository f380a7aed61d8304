/*
 * Keeps a table of named flags, fills it from a command line and prints the help text. Text and
 * Switch must register the flags before Parse, which looks names up in the table and overwrites
 * their values; GetText and GetSwitch then read the result, or the default where a flag was not
 * given. Switch values are held as the texts "true" and "false".
 */
#include "utils/flags.h"

#include <fmt/format.h>

namespace utils {

std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

void FlagSet::Text(const std::string& name, const std::string& def, const std::string& usage) {
  // The default is stored twice: value is overwritten by Parse, def stays for the help text.
  flags_[name] = Flag{false, def, usage, def};
}

void FlagSet::Switch(const std::string& name, const std::string& usage) {
  flags_[name] = Flag{true, "false", usage, "false"};
}

std::string FlagSet::GetText(const std::string& name) const {
  auto it = flags_.find(name);
  // An unregistered name reads the same as an empty value.
  return it == flags_.end() ? "" : it->second.value;
}

bool FlagSet::GetSwitch(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.value == "true";
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    // This also pushes one-letter text flags past the four characters tested below: "  -h" has 4
    // and keeps its line, "  -p string" has 11 and breaks.
    if (!f.isSwitch) line += " string";
    // One-letter switches keep their text on the same line.
    line += (line.size() <= 4) ? "\t" : "\n    \t";
    line += f.usage;
    if (!f.isSwitch && !f.def.empty()) line += fmt::format(" (default \"{}\")", f.def);
    out += line + "\n";
  }
  return out;
}

std::string FlagSet::Usage() const { return fmt::format("Usage of {}:\n", program_) + Defaults(); }

// Works from left to right and stops at the first error; flags set before it keep their new
// values.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  auto reject = [&](const std::string& msg) { return Outcome{false, 2, msg + "\n" + Usage()}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return reject("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // Only the first '=' separates: "--path=/a=b" gives path the value "/a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the help name is not registered; a registered "h" is set like other
      // switches.
      if (name == "help" || name == "h") return Outcome{false, 0, Usage()};
      return reject("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    // A switch never takes the next argument: in "-debug false" the word "false" is a non-flag and
    // ends parsing.
    if (f.isSwitch) {
      if (value) {
        auto b = ParseBool(*value);
        if (!b) return reject(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
        f.value = *b ? "true" : "false";
      } else {
        f.value = "true";
      }
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return reject("flag needs an argument: -" + name);
        // The next argument is taken even when it starts with a dash, so "-mode -debug" sets mode
        // to "-debug".
        value = args[++i];
      }
      f.value = *value;
    }
  }
  return Outcome{};
}

}  // namespace utils
