#include "utils/convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/support.h"
#include "utils/times.h"
#include "variables/variables.h"

using namespace utils;

TEST(ConvertSize, Cases) {
  struct Case { const char *size, *from, *to, *want, *err; };
  const Case cases[] = {
      {"1", "KB", "B", "1024", nullptr},
      {"1536", "B", "KB", "2", nullptr},      // 1.5 to the even neighbour
      {"2.5", "B", "B", "2", nullptr},
      {"3.5", "B", "B", "4", nullptr},
      {"1.5", "KB", "B", "1536", nullptr},
      {"1", "TB", "GB", "1024", nullptr},
      {"0", "MB", "B", "0", nullptr},
      {"10", "kb", "B", nullptr, "Unknown unit: kb"},
      {"10", "B", "PB", nullptr, "Unknown unit: PB"},
      {"x", "B", "B", nullptr, "Invalid size value: x"},
      {"", "B", "B", nullptr, "Invalid size value: "},
  };
  for (const auto& c : cases) {
    auto r = ConvertSize(c.size, c.from, c.to);
    if (c.err) {
      ASSERT_FALSE(r) << c.size;
      EXPECT_EQ(r.error().text(), c.err);
    } else {
      ASSERT_TRUE(r) << c.size << " " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.size << " " << c.from << "->" << c.to;
    }
  }
}

TEST(ConvertDates, ToSecondsAndIncrease) {
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-05-01T13:45:10", "%Y-%m-%dT%H:%M:%S"), 1714571110);
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-05-01T13:45:10.789", "%Y-%m-%dT%H:%M:%S"), 1714571110);
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-05-01T15:45:10+0200", "%Y-%m-%dT%H:%M:%S%z"), 1714571110);
  EXPECT_FALSE(ConvertDateStringToSeconds("yesterday", "%Y-%m-%dT%H:%M:%S"));
  EXPECT_FALSE(ConvertDateStringToSeconds("2024-05-01T13:45:10 trailing", "%Y-%m-%dT%H:%M:%S"));
  auto r = ConvertDateStringAndIncreaseTime("2024-05-01T23:59:30+0200", "%Y-%m-%dT%H:%M:%S%z",
                                            "%Y-%m-%d %H:%M:%S %z", 45);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "2024-05-02 00:00:15 +0200");
  EXPECT_EQ(GetPermanentRetentionTime(), ParseRFC3339("2099-12-31T23:59:59Z")->unix);
}

TEST(ParseHtmlToString, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"<p>a&amp;b</p>\n<br>", "a&b"},
      {"&amp;lt;", "&lt;"},  // each entity replaced once
      {"&lt;tag&gt; &quot;q&quot; &apos;s&apos;", "<tag> \"q\" 's'"},
      {"line1\nline2\r\n", "line1 line2"},
      {"  <b></b>  ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseHtmlToString(in), want) << in;
}

TEST(SplitStringIntoParts, Cases) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitStringIntoParts("a b c", 5), (V{"a...", "b...", "c"}));
  EXPECT_EQ(SplitStringIntoParts("abcdefghij", 8), (V{"...", "abcdefghij"}));
  EXPECT_EQ(SplitStringIntoParts("one two three", 100), (V{"one two three"}));
  EXPECT_EQ(SplitStringIntoParts("  ", 10), V{});
}

TEST(IsDirectoryPath, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},         {"\\\\server\\share", true}, {"/var/lib", true}, {"./x", true},
      {"../x", true},         {"backups/daily", true},     {"C://", true},     {"D:/data", true},
      {"C:\\Backups\\", true}, {"://x", true},             {"  /trimmed  ", true},
      {"server01", false},    {"C:", false},               {"", false},        {"C:\\a\\b", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(IsDirectoryPath(in), want) << in;
}

TEST(UniqueFileName, UsesLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  testsupport::FakeClock clock(1714571110);  // 2024-05-01 13:45:10 UTC
  EXPECT_EQ(UniqueFileName("corvenal"), "corvenal_2024-05-01_13-45-10_");
  EXPECT_EQ(GetDateTimeNow(), "2024-05-01 13:45:10");
}

TEST(CopyDir, CopiesOnlyPlainFiles) {
  testsupport::TempDir src, dstBase;
  src.write("a.db", "AAA");
  src.write("b.txt", "BB");
  src.write("sub/c.txt", "C");
  std::string dst = dstBase.file("copy/nested");
  variables::GPATH = "";
  ASSERT_TRUE(CopyDir(src.path(), dst));
  EXPECT_EQ(testsupport::ReadFile(dst + "/a.db"), "AAA");
  EXPECT_EQ(testsupport::ReadFile(dst + "/b.txt"), "BB");
  EXPECT_FALSE(std::filesystem::exists(dst + "/sub"));

  variables::GPATH = dstBase.path();
  ASSERT_TRUE(CopyDir(src.path(), "storage/Tool"));
  EXPECT_EQ(testsupport::ReadFile(dstBase.file("storage/Tool/debug/a.db")), "AAA");
  variables::GPATH = "";
  EXPECT_FALSE(CopyDir(src.file("missing"), dst));
}
