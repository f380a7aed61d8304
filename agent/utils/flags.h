#pragma once
// The command-line flag parser: one or two dashes, "=value" or the next argument for text flags, switches alone or
// with "=true/false", parsing stops at the first non-flag. Errors carry the exit code the program ends with.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace utils {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  void Text(const std::string& name, const std::string& def, const std::string& usage);
  void Switch(const std::string& name, const std::string& usage);

  struct Outcome {
    bool ok = true;
    int exitCode = 0;    // 2 for a rejected command line, 0 for a help request of an undefined help flag
    std::string stderrText;  // what the program writes to standard error before it ends
  };
  Outcome Parse(const std::vector<std::string>& args);

  std::string GetText(const std::string& name) const;
  bool GetSwitch(const std::string& name) const;
  // The flag list: every flag in alphabetical order with kind, description and default.
  std::string Defaults() const;
  std::string Usage() const;

 private:
  struct Flag {
    bool isSwitch = false;
    std::string def, usage, value;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
};

// Switch values: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
std::optional<bool> ParseBool(const std::string& s);

}  // namespace utils
