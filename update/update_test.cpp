/*
 * Checks the text handling of the updater: cutting out the version line, building the agent's
 * command and building the release addresses. The tables call plain functions that take and return
 * strings. The last test uses an Updater, but it stops at the missing release host before a
 * request is sent. No network, agent file or child process is needed.
 */
#include "update/update.h"

#include <gtest/gtest.h>

using namespace update;

TEST(FirstLine, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"plain line", "1.5.20\n", "1.5.20"},
      {"no line break", "1.5.20", "1.5.20"},
      {"CRLF", "1.5.21\r\nnotes\r\n", "1.5.21"},
      {"later lines ignored", "2.0.0\n1.9.9\n", "2.0.0"},
      {"trailing blanks kept", "1.5.20  \n", "1.5.20  "},
      {"leading blank kept", " 1.5.20\n", " 1.5.20"},
      {"a lone carriage return is kept", "1.5.20\r", "1.5.20\r"},
      {"empty body", "", ""},
      {"empty first line", "\n1.5.20\n", ""},
      {"longest line read", std::string(maxVersionLine, '7') + "\n", std::string(maxVersionLine, '7')},
  };
  for (const auto& c : cases) {
    auto got = FirstLine(c.body);
    // ASSERT leaves the test here, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // One byte over the limit, 65537 digits, while the last table row sits exactly on it.
  auto tooLong = FirstLine(std::string(maxVersionLine + 1, '7') + "\nx\n");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text(), "the first line of version.txt is longer than 65536 bytes");
}

// The same path is used in two forms: cleaned for the file to launch, untouched in the "--path="
// argument.
TEST(AgentCommand, Table) {
  struct Case {
    std::string path;
    std::string file;
    std::vector<std::string> args;
  } cases[] = {
      {"", "./quenmar", {"--version"}},
      {"/opt/corvenal", "/opt/corvenal/quenmar", {"--version", "--path=/opt/corvenal"}},
      {"/opt//corvenal/./", "/opt/corvenal/quenmar", {"--version", "--path=/opt//corvenal/./"}},
      {"/opt/x/../corvenal", "/opt/corvenal/quenmar", {"--version", "--path=/opt/x/../corvenal"}},
      {"install", "install/quenmar", {"--version", "--path=install"}},
      {"/", "/quenmar", {"--version", "--path=/"}},
      {".", "quenmar", {"--version", "--path=."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentFile(c.path), c.file) << c.path;
    EXPECT_EQ(AgentArgs("--version", c.path), c.args) << c.path;
  }
}

TEST(ReleaseAddresses, Table) {
  EXPECT_EQ(RootURL(""), "");
  EXPECT_EQ(RootURL("releases.example.com"), "https://releases.example.com/corvenal/agent/");
  EXPECT_EQ(RootURL("127.0.0.1:8443"), "https://127.0.0.1:8443/corvenal/agent/");
  const std::string root = RootURL("releases.example.com");
  EXPECT_EQ(DownloadAddress(root, "1.5.21"), "https://releases.example.com/corvenal/agent/1.5.21/Linux/X86_64/quenmar");
  // An empty version text gives an empty version folder.
  EXPECT_EQ(DownloadAddress(root, ""), "https://releases.example.com/corvenal/agent//Linux/X86_64/quenmar");
  // The version text stays one folder of the release location.
  EXPECT_EQ(DownloadAddress(root, "1.5.20 "), "https://releases.example.com/corvenal/agent/1.5.20%20/Linux/X86_64/quenmar");
  // Slashes, "?" and "#" are escaped, so the text cannot open a new folder, query or fragment. The
  // dots stay, as they are only part of a longer segment.
  EXPECT_EQ(DownloadAddress(root, "../../x?y#z"),
            "https://releases.example.com/corvenal/agent/..%2F..%2Fx%3Fy%23z/Linux/X86_64/quenmar");
  // Here the dots are the entire segment, which would mean the parent folder, so they are escaped
  // themselves.
  EXPECT_EQ(DownloadAddress(root, ".."), "https://releases.example.com/corvenal/agent/%2E%2E/Linux/X86_64/quenmar");
}

TEST(Run, NoReleaseHostIsAClearFailure) {
  Settings s{.currentPath = "", .rootURL = ""};
  Updater u(s);
  // Called directly because Run would first launch the installed agent and could fail there
  // instead.
  auto latest = u.getLatestVersion();
  ASSERT_FALSE(latest);
  EXPECT_NE(latest.error().text().find("no release host"), std::string::npos) << latest.error().text();
}
