/*
 * Checks how settings.ini becomes global values by writing files into a temporary folder, running
 * Setting and reading the variables back. GPATH leads Setting to that folder and is cleared
 * afterwards because it outlives the test.
 */
#include "setup/setup.h"

#include <gtest/gtest.h>

#include "support/support.h"
#include "variables/variables.h"

TEST(Settings, HubActiveWords) {
  for (const char* yes : {"1", "t", "T", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})
    EXPECT_TRUE(setup::ParseActive(yes)) << yes;
  // Words are compared exactly, without trimming or case folding, so "yES" and " 1" count as no.
  for (const char* no : {"0", "f", "F", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF", "",
                         "enabled", "yES", " 1"})
    EXPECT_FALSE(setup::ParseActive(no)) << no;
}

TEST(Settings, ReadsTheThreeKeys) {
  testsupport::TempDir dir;
  variables::GPATH = dir.path();
  EXPECT_EQ(setup::SettingsPath(), dir.file("settings.ini"));
  dir.write("settings.ini",
            "; comment\n[GLOBAL]\nURL=https://central.example\nTIME_TO_PULLING=30\n[HUB]\nURL=https://hub.example\n"
            "ACTIVE=Yes\n");
  setup::Setting();
  EXPECT_EQ(variables::GUrl, "https://central.example");
  EXPECT_EQ(variables::HubUrl, "https://hub.example");
  EXPECT_TRUE(variables::IsHubActive);

  // This file has no [HUB] section. Setting assigns all three values on each run, so the earlier
  // hub URL and true must not survive.
  dir.write("settings.ini", "[GLOBAL]\nURL=https://central.example\n");
  setup::Setting();
  EXPECT_EQ(variables::HubUrl, "");
  EXPECT_FALSE(variables::IsHubActive);
  variables::GPATH.clear();
  EXPECT_EQ(setup::SettingsPath(), "settings.ini");
}

TEST(Settings, LongLinesAndIndentedKeys) {
  testsupport::TempDir dir;
  variables::GPATH = dir.path();
  // The value is 24 + 61440 = 61464 characters long and must arrive uncut.
  const std::string url = "https://central.example/" + std::string(60 * 1024, 'u');
  dir.write("settings.ini", "; " + std::string(298, 'c') + "\n[GLOBAL]\nURL=" + url +
                                "\n  TIME_TO_PULLING=30\n[HUB]\n  URL=https://hub.example\n\tACTIVE=on\n");
  setup::Setting();
  EXPECT_EQ(variables::GUrl, url);
  EXPECT_EQ(variables::HubUrl, "https://hub.example");
  EXPECT_TRUE(variables::IsHubActive);
  variables::GPATH.clear();
}
