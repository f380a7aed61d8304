/*
 * Feeds command lines to a flag set like the agent's and checks the values, the exit codes and the
 * help text. Agent() builds a new set for each case, because Parse changes the set it runs on and
 * values would otherwise leak into the next case.
 */
#include "utils/flags.h"

#include <gtest/gtest.h>

using utils::FlagSet;

namespace {
FlagSet Agent() {
  FlagSet f("quenmar");
  f.Text("mode", "none", "Operating mode (example: full, increment and once)");
  f.Text("path", "", "Path to the setting file");
  f.Switch("debug", "Debug mode");
  f.Switch("version", "Show version");
  // "h" is registered but "help" is not, so "-help" below takes the parser's built-in help path.
  f.Switch("h", "Show help and options available");
  return f;
}
}  // namespace

TEST(Flags, Accepted) {
  struct Case {
    std::vector<std::string> args;
    std::string mode, path;
    bool debug, version;
  };
  // An empty value counts as given: "-mode=" yields "" and not the default "none". After "--" or a
  // lone "-" the version switch is no longer read and stays false.
  const Case cases[] = {
      {{}, "none", "", false, false},
      {{"--mode=increment", "-path", "/x"}, "increment", "/x", false, false},
      {{"-mode", "once", "--path=/a=b"}, "once", "/a=b", false, false},
      {{"-debug", "--version=true"}, "none", "", true, true},
      {{"-debug=false", "-version=1"}, "none", "", false, true},
      {{"-debug=T", "stop", "-version"}, "none", "", true, false},  // parsing stops at the first non-flag
      {{"--", "-version"}, "none", "", false, false},
      {{"-", "-version"}, "none", "", false, false},
      {{"-mode="}, "", "", false, false},
  };
  for (const auto& c : cases) {
    FlagSet f = Agent();
    auto out = f.Parse(c.args);
    ASSERT_TRUE(out.ok) << out.stderrText;
    EXPECT_EQ(f.GetText("mode"), c.mode);
    EXPECT_EQ(f.GetText("path"), c.path);
    EXPECT_EQ(f.GetSwitch("debug"), c.debug);
    EXPECT_EQ(f.GetSwitch("version"), c.version);
  }
}

TEST(Flags, Rejected) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string firstLine;
  };
  // "yes" is not among the accepted switch values. "-help" also ends the program's run, but with
  // exit code 0 and no message before the usage.
  const Case cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-mode"}, 2, "flag needs an argument: -mode"},
      {{"-debug=yes"}, 2, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"---mode=x"}, 2, "bad flag syntax: ---mode=x"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"-help"}, 0, "Usage of quenmar:"},
  };
  for (const auto& c : cases) {
    FlagSet f = Agent();
    auto out = f.Parse(c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.exitCode, c.exit) << c.args[0];
    EXPECT_EQ(out.stderrText.substr(0, out.stderrText.find('\n')), c.firstLine);
    // The flag list follows in rejected and help cases alike.
    EXPECT_NE(out.stderrText.find("  -mode string\n    \tOperating mode (example: full, increment and once) (default \"none\")"),
              std::string::npos);
  }
}

TEST(Flags, DefaultsListInAlphabeticalOrder) {
  // Only "-h" is short enough to keep its description on the same line. The path flag shows no
  // default because its default is empty.
  EXPECT_EQ(Agent().Defaults(),
            "  -debug\n    \tDebug mode\n"
            "  -h\tShow help and options available\n"
            "  -mode string\n    \tOperating mode (example: full, increment and once) (default \"none\")\n"
            "  -path string\n    \tPath to the setting file\n"
            "  -version\n    \tShow version\n");
}
