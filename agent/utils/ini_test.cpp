#include "utils/ini.h"

#include <gtest/gtest.h>

#include "support/support.h"

TEST(Ini, KeysBySectionLastValueWins) {
  testsupport::TempDir dir;
  dir.write("settings.ini",
            "; comment\n[GLOBAL]\nURL = https://central.example \nTIME_TO_PULLING=30\nTIME_TO_PULLING=45\n"
            "[HUB]\nURL=https://hub.example\nACTIVE=\n");
  auto ini = utils::LoadIni(dir.file("settings.ini"));
  ASSERT_TRUE(ini) << ini.error().text();
  EXPECT_EQ(ini->Get("GLOBAL", "URL"), "https://central.example");
  EXPECT_EQ(ini->Get("GLOBAL", "TIME_TO_PULLING"), "45");
  EXPECT_EQ(ini->Get("HUB", "URL"), "https://hub.example");
  EXPECT_EQ(ini->Get("HUB", "ACTIVE"), "");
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
