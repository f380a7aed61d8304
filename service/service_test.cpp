/*
 * Checks how the text of a settings file becomes the period of the service. One test gives
 * ParseMinutes a table of texts, another writes whole files and passes them through ReadMinutes
 * and ClampMinutes in the order the service uses, and the last covers a missing file and one that
 * does not load. A successful ReadMinutes moves the process-wide logger to standard output, and no
 * test here moves it back.
 */
#include "service/service.h"

#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

}  // namespace

TEST(ServiceSettings, ParseMinutesSignsAndSaturation) {
  // After at most one sign the whole text must be digits: "30abc" gives 0 and not 30, and a
  // leading space is refused too. The last text is already past the 64-bit range when its x turns
  // the result into 0.
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"30", 30},
      {"+30", 30},
      {"-30", -30},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"1234567890123456789012345", kMax},
      {"-1234567890123456789012345", kMin},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"abc", 0},
      {"30abc", 0},
      {"3.5", 0},
      {"1e2", 0},
      {"0x20", 0},
      {"1_000", 0},
      {" 30", 0},
      {"1234567890123456789012345x", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(service::ParseMinutes(text), want) << '"' << text << '"';
}

// The period as the service runs with it: the settings file read, then clamped.
TEST(ServiceSettings, PeriodFromTheSettingsFile) {
  struct Case {
    const char* file;
    int64_t period;
  };
  // The values 15, 16, 119 and 120 sit on both edges of the clamp. Text that is no number, an
  // empty value and a key under another section are read as 0 and so end at 15. Of a repeated key
  // the last one counts: 30 then 90 gives 90.
  const std::vector<Case> cases = {
      {"[GLOBAL]\nTIME_TO_PULLING=5\n", 15},
      {"[GLOBAL]\nTIME_TO_PULLING=15\n", 15},
      {"[GLOBAL]\nTIME_TO_PULLING=16\n", 16},
      {"[GLOBAL]\nTIME_TO_PULLING=119\n", 119},
      {"[GLOBAL]\nTIME_TO_PULLING=120\n", 120},
      {"[GLOBAL]\nTIME_TO_PULLING=500\n", 120},
      {"[GLOBAL]\nTIME_TO_PULLING=1234567890123456789012345\n", 120},
      {"[GLOBAL]\nTIME_TO_PULLING=-1234567890123456789012345\n", 15},
      {"[GLOBAL]\nTIME_TO_PULLING=+60\n", 60},
      {"[GLOBAL]\nTIME_TO_PULLING=-60\n", 15},
      {"[GLOBAL]\nTIME_TO_PULLING = 45 \n", 45},
      {"[GLOBAL]\nTIME_TO_PULLING=abc\n", 15},
      {"[GLOBAL]\nTIME_TO_PULLING=\n", 15},
      {"[GLOBAL]\nURL=https://central.example\n", 15},
      {"[HUB]\nTIME_TO_PULLING=60\n", 15},
      {"[GLOBAL]\nTIME_TO_PULLING=30\nTIME_TO_PULLING=90\n", 90},
      {"[GLOBAL]\nURL=https://central.example\nTIME_TO_PULLING=30\n[HUB]\nACTIVE=true\n", 30},
  };
  for (const auto& c : cases) {
    // Each case has its own folder, so no settings file is left over from the case before.
    testsupport::TempDir dir;
    dir.write("settings.ini", c.file);
    std::ostringstream out;
    EXPECT_EQ(service::ClampMinutes(service::ReadMinutes(dir.file("settings.ini"), out)), c.period) << c.file;
    // Nothing is written to the stream even for a value such as abc, because only a missing file
    // is told there.
    EXPECT_EQ(out.str(), "") << c.file;
  }
}

TEST(ServiceSettings, MissingFileIsToldOnTheGivenStream) {
  testsupport::TempDir dir;
  std::ostringstream out;
  // This is the raw result, before the clamp that would make it 15.
  EXPECT_EQ(service::ReadMinutes(dir.file("settings.ini"), out), 0);
  EXPECT_EQ(out.str(), "setting file not found in the path:  " + dir.file("settings.ini") + "\n");

  // The file now exists, so the missing-file branch is passed and the load itself fails on the
  // second line, although a valid 60 follows it.
  dir.write("settings.ini", "[GLOBAL]\nthis line is not a key\nTIME_TO_PULLING=60\n");
  // A second stream is needed because out still holds the message from the first half.
  std::ostringstream none;
  EXPECT_EQ(service::ReadMinutes(dir.file("settings.ini"), none), 0);  // a load failure keeps no key
  EXPECT_EQ(none.str(), "");
}
