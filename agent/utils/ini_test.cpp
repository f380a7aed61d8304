/*
 * Checks the INI reader from both ends: ParseIni on texts in memory, for line handling and error
 * line numbers, and LoadIni on real files, for open errors, file kinds and the path put before a
 * parse error. The tables give each case a name that is printed on failure. Get returns an empty
 * text both for a missing key and for an empty value, so a wanted "" can mean either.
 */
#include "utils/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/support.h"

TEST(Ini, KeysBySectionLastValueWins) {
  testsupport::TempDir dir;
  // The first URL ends in a blank that must not reach the value.
  dir.write("settings.ini",
            "; comment\n[GLOBAL]\nURL = https://central.example \nTIME_TO_PULLING=30\nTIME_TO_PULLING=45\n"
            "[HUB]\nURL=https://hub.example\nACTIVE=\n");
  auto ini = utils::LoadIni(dir.file("settings.ini"));
  ASSERT_TRUE(ini) << ini.error().text();
  EXPECT_EQ(ini->Get("GLOBAL", "URL"), "https://central.example");
  EXPECT_EQ(ini->Get("GLOBAL", "TIME_TO_PULLING"), "45");
  EXPECT_EQ(ini->Get("HUB", "URL"), "https://hub.example");
  EXPECT_EQ(ini->Get("HUB", "ACTIVE"), "");
  // The key exists in GLOBAL only; sections do not fall back on each other.
  EXPECT_EQ(ini->Get("HUB", "TIME_TO_PULLING"), "");
  EXPECT_EQ(ini->Get("OTHER", "URL"), "");
}

TEST(Ini, UnreadableOrMalformedFileIsAnError) {
  testsupport::TempDir dir;
  const std::string path = dir.file("settings.ini");
  auto missing = utils::LoadIni(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + path + ": cannot read file");

  dir.write("settings.ini", "[GLOBAL]\nURL=https://central.example\nnot a key\n");
  auto bad = utils::LoadIni(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), path + ": malformed line 3");
}

TEST(Ini, ReadsLinesWhole) {
  // The prefix has 24 bytes, so 276 more make 300.
  const std::string url300 = "https://central.example/" + std::string(276, 'p');
  const std::string url60k = "https://central.example/" + std::string(60 * 1024, 'q');
  // The long lines would come out split or shortened if the reader used a small fixed line buffer.
  // The same 300-byte text is used twice, once for the URL and once for the key after it, which
  // must not be swallowed.
  struct Case {
    std::string name, text, section, key, want;
  } cases[] = {
      {"long comment line", "; " + std::string(298, 'c') + "\n[GLOBAL]\nURL=https://a\n", "GLOBAL", "URL", "https://a"},
      {"300-byte URL", "[GLOBAL]\nURL=" + url300 + "\nTIME_TO_PULLING=30\n", "GLOBAL", "URL", url300},
      {"60 KiB URL", "[GLOBAL]\nURL=" + url60k + "\n", "GLOBAL", "URL", url60k},
      {"the key after a long URL stays its own", "[GLOBAL]\nURL=" + url300 + "\nTIME_TO_PULLING=30\n", "GLOBAL",
       "TIME_TO_PULLING", "30"},
      // Blanks before a key are ignored: an indented line is a key of its own, never a continuation.
      {"indented key keeps the URL", "[GLOBAL]\nURL=https://a\n  TIME_TO_PULLING=30\n", "GLOBAL", "URL", "https://a"},
      {"indented key is read", "[GLOBAL]\nURL=https://a\n\tTIME_TO_PULLING = 30\n", "GLOBAL", "TIME_TO_PULLING", "30"},
      {"indented section and key", "  [HUB]\n   ACTIVE=Yes\n", "HUB", "ACTIVE", "Yes"},
      {"blanks around key and value", "[HUB]\n URL  =  https://hub  \r\n", "HUB", "URL", "https://hub"},
      {"colon separator", "[HUB]\nURL: https://hub\n", "HUB", "URL", "https://hub"},
      {"inline comment", "[HUB]\nACTIVE=yes ; switched on\n", "HUB", "ACTIVE", "yes"},
      {"semicolon inside a value", "[GLOBAL]\nURL=https://a/b;c\n", "GLOBAL", "URL", "https://a/b;c"},
      {"hash comment", "# note\n[GLOBAL]\nURL=https://a\n", "GLOBAL", "URL", "https://a"},
      {"byte order mark", "\xEF\xBB\xBF[GLOBAL]\nURL=https://a\n", "GLOBAL", "URL", "https://a"},
      {"last of repeated keys", "[GLOBAL]\nURL=https://a\nURL=https://b\n", "GLOBAL", "URL", "https://b"},
      {"no final line break", "[GLOBAL]\nURL=https://a", "GLOBAL", "URL", "https://a"},
      {"missing section", "[GLOBAL]\nURL=https://a\n", "HUB", "URL", ""},
      {"section names keep their case", "[global]\nURL=https://a\n", "GLOBAL", "URL", ""},
  };
  for (const auto& c : cases) {
    auto s = utils::ParseIni(c.text);
    // Stops at the first failing case, since the value below can't be read from an error.
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ(s->Get(c.section, c.key), c.want) << c.name;
  }
}

TEST(Ini, RefusesWhatItCannotReadNamingTheRightLine) {
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"line too long", "; first\n[GLOBAL]\nURL=" + std::string(utils::MaxIniLine, 'u') + "\n", "line 3 too long"},
      {"comment too long", "\n" + std::string(utils::MaxIniLine + 1, ';'), "line 2 too long"},
      {"unclosed section", "; a\n\n[GLOBAL\nURL=x\n", "malformed line 3"},
      {"line without a value", "[GLOBAL]\nURL=x\nTIME_TO_PULLING\n", "malformed line 3"},
      {"indented line without a value", "[GLOBAL]\nURL=x\n  more of the url\n", "malformed line 3"},
  };
  for (const auto& c : cases) {
    auto s = utils::ParseIni(c.text);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.want) << c.name;
  }
}

TEST(Ini, LoadTakesRegularFilesOnly) {
  testsupport::TempDir dir;
  dir.write("settings.ini", "[GLOBAL]\nURL=https://a\n");
  auto good = utils::LoadIni(dir.file("settings.ini"));
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->Get("GLOBAL", "URL"), "https://a");

  dir.write("long.ini", "[GLOBAL]\nURL=" + std::string(utils::MaxIniLine, 'u') + "\n");
  auto longLine = utils::LoadIni(dir.file("long.ini"));
  ASSERT_FALSE(longLine);
  EXPECT_EQ(longLine.error().text(), dir.file("long.ini") + ": line 2 too long");

  // Opening a folder for reading succeeds, so its refusal comes from the file kind check and not
  // from open.
  ASSERT_EQ(::mkdir(dir.file("folder.ini").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);  // no writer: opening must not wait for one
  for (const std::string name : {"folder.ini", "fifo.ini"}) {
    auto r = utils::LoadIni(dir.file(name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), dir.file(name) + ": not a regular file");
  }
}
