/*
 * Pins the conversion, text and file helpers with tables of inputs and the exact output or outcome
 * expected. Size and date conversion each try a quick integer path before a general one, so two
 * tests send a grid of inputs through the public function and its detail:: twin and require equal
 * values or equal error texts; literal expectations beside them catch a mistake that both paths
 * share. Some tests set process-wide state, namely the TZ variable, the clock and
 * variables::GPATH, before the call that reads it.
 */
#include "utils/convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/support.h"
#include "utils/times.h"
#include "variables/variables.h"

using namespace utils;

// Digit-only sizes take the integer path, while signs, points and exponents fall through to
// doubles, so the table covers both. For 1536 B to KB the quotient is 1 and the remainder 512 is
// exactly half; the odd quotient rounds up to 2.
TEST(ConvertSize, Cases) {
  // A non-null err marks a case that must fail with exactly that text, and want is then null.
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
      // "%.0f" keeps the sign of a value that rounds to zero.
      {"-0.4", "B", "B", "-0", nullptr},
      {"-1.5", "KB", "B", "-1536", nullptr},
      {"1e3", "B", "B", "1000", nullptr},
      {"+.5", "B", "B", "0", nullptr},
      {"5.", "B", "B", "5", nullptr},
      // Only decimal numbers: none of the other forms a float reader knows.
      {"NaN", "B", "B", nullptr, "Invalid size value: NaN"},
      {"nan", "B", "B", nullptr, "Invalid size value: nan"},
      {"Inf", "B", "B", nullptr, "Invalid size value: Inf"},
      {"-infinity", "B", "B", nullptr, "Invalid size value: -infinity"},
      {"0x10", "B", "B", nullptr, "Invalid size value: 0x10"},
      {"0x1p4", "B", "B", nullptr, "Invalid size value: 0x1p4"},
      {"1e400", "B", "B", nullptr, "Invalid size value: 1e400"},
      {" 1", "B", "B", nullptr, "Invalid size value:  1"},
      {"1 ", "B", "B", nullptr, "Invalid size value: 1 "},
      {"1e", "B", "B", nullptr, "Invalid size value: 1e"},
      {".", "B", "B", nullptr, "Invalid size value: ."},
      {"-", "B", "B", nullptr, "Invalid size value: -"},
      {"1,5", "B", "B", nullptr, "Invalid size value: 1,5"},
  };
  for (const auto& c : cases) {
    auto r = ConvertSize(c.size, c.from, c.to);
    if (c.err) {
      // Fatal on purpose: the next line reads the error, which exists only when the conversion
      // failed.
      ASSERT_FALSE(r) << c.size;
      EXPECT_EQ(r.error().text(), c.err);
    } else {
      ASSERT_TRUE(r) << c.size << " " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.size << " " << c.from << "->" << c.to;
    }
  }
}

// This layout has no zone, so after the seconds and fraction the sign is left over. The shape
// check sees the unread text and refuses it before the stream reader runs. The lone "-" already
// fails at the four digits of the year.
TEST(ConvertDates, ADanglingSignIsNoDate) {
  // Found by fuzzing: the date library's reader does undefined arithmetic on these.
  for (const char* text : {"2024-05-01T10:00:00.123-", "2024-05-01T10:00:00.123-%d", "2024-05-01T10:00:00+", "-"})
    EXPECT_FALSE(ConvertDateStringToSeconds(text, "%Y-%m-%dT%H:%M:%S")) << text;
  // A sign is accepted once the layout asks for it with %z and digits follow, so the refusals
  // above are not a ban on signs.
  EXPECT_TRUE(ConvertDateStringToSeconds("2024-05-01T10:00:00-0300", "%Y-%m-%dT%H:%M:%S%z"));
}

TEST(ConvertDates, ToSecondsAndIncrease) {
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-05-01T13:45:10", "%Y-%m-%dT%H:%M:%S"), 1714571110);
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-05-01T13:45:10.789", "%Y-%m-%dT%H:%M:%S"), 1714571110);
  // The offset is subtracted to reach UTC: 15:45:10 less two hours is 13:45:10, the same instant
  // as above.
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-05-01T15:45:10+0200", "%Y-%m-%dT%H:%M:%S%z"), 1714571110);
  EXPECT_FALSE(ConvertDateStringToSeconds("yesterday", "%Y-%m-%dT%H:%M:%S"));
  EXPECT_FALSE(ConvertDateStringToSeconds("2024-05-01T13:45:10 trailing", "%Y-%m-%dT%H:%M:%S"));
  // Seconds that are not digits, or a text that failed before them, fail cleanly.
  for (const char* bad : {"2024-05-01T13:45:x0", "2024-05-01T13:45:", "2024-05-01T13:45:\xef\xbf\xbd" "0.1",
                          "2024-05-01T13:4x:10", "2024-05-01T13:45:.5"})
    EXPECT_FALSE(ConvertDateStringToSeconds(bad, "%Y-%m-%dT%H:%M:%S")) << bad;
  // The sum is made in UTC and shown in the parsed zone: 23:59:30+0200 is 21:59:30 UTC, 45 seconds
  // later it is 22:00:15, and adding the two hours back gives 00:00:15 on the next day.
  auto r = ConvertDateStringAndIncreaseTime("2024-05-01T23:59:30+0200", "%Y-%m-%dT%H:%M:%S%z",
                                            "%Y-%m-%d %H:%M:%S %z", 45);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "2024-05-02 00:00:15 +0200");
  // The constant is a bare number in the header; parsing the date it stands for would expose a
  // wrong digit.
  EXPECT_EQ(GetPermanentRetentionTime(), ParseRFC3339("2099-12-31T23:59:59Z")->unix);
}

// Fractions of a second of any length up to nine digits are read and dropped, with a zone or without.
TEST(ConvertDates, FractionDigitsAreDropped) {
  // Z is a literal character here, not a zone directive: the text must end in it, and the time is
  // read as UTC.
  const char* const kZ = "%Y-%m-%dT%H:%M:%SZ";
  const char* const kOffset = "%Y-%m-%dT%H:%M:%S%z";
  // The shape check does not know %E and accepts the text from there on, so the offset with its
  // colon is judged by the stream reader alone.
  const char* const kColonOffset = "%Y-%m-%dT%H:%M:%S%Ez";
  const char* const kNoZone = "%Y-%m-%d %H:%M:%S";
  struct Case { const char *date, *layout; int64_t want; };
  // The rows that expect 1714571110 name one instant: 15:45:10+0200 and 08:15:10-0530 are both
  // 13:45:10 UTC. In the last row the fraction is cut from the time of day, leaving 23:59:59 and
  // so -1; cutting the instant -0.5 towards zero would give 0.
  const Case cases[] = {
      {"2024-05-01T13:45:10Z", kZ, 1714571110},
      {"2024-05-01T13:45:10.123Z", kZ, 1714571110},
      {"2024-05-01T13:45:10.123456Z", kZ, 1714571110},
      {"2024-05-01T13:45:10.1234567Z", kZ, 1714571110},
      {"2024-05-01T13:45:10.999999999Z", kZ, 1714571110},  // dropped, never rounded up
      {"2024-05-01T13:45:10.5Z", kZ, 1714571110},
      {"2024-05-01T15:45:10+0200", kOffset, 1714571110},
      {"2024-05-01T15:45:10.123+0200", kOffset, 1714571110},
      {"2024-05-01T15:45:10.123456+0200", kOffset, 1714571110},
      {"2024-05-01T08:15:10.1234567-0530", kOffset, 1714571110},
      {"2024-05-01T15:45:10.999999999+0200", kOffset, 1714571110},
      {"2024-05-01T15:45:10+02:00", kColonOffset, 1714571110},
      {"2024-05-01T15:45:10.1234567+02:00", kColonOffset, 1714571110},
      {"2024-05-01T15:45:10.123456789+02:00", kColonOffset, 1714571110},
      {"2024-05-01 13:45:10", kNoZone, 1714571110},
      {"2024-05-01 13:45:10.123456", kNoZone, 1714571110},
      {"2024-05-01 13:45:10.1234567", kNoZone, 1714571110},
      // Far from 1970 both ways, where a whole time point in nanoseconds would not fit.
      {"9999-12-31T23:59:59.9999999Z", kZ, 253402300799},
      {"0001-01-01T00:00:00.123456Z", kZ, -62135596800},
      {"1969-12-31T23:59:59.5Z", kZ, -1},
  };
  for (const auto& c : cases) {
    auto r = ConvertDateStringToSeconds(c.date, c.layout);
    ASSERT_TRUE(r) << c.date << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.date;
  }
  // In the first text the fraction ends at the letter a, where the layout wants Z; the second runs
  // out before its Z.
  for (const char* bad : {"2024-05-01T13:45:10.12a3Z", "2024-05-01T13:45:10.123"}) {
    auto r = ConvertDateStringToSeconds(bad, kZ);
    EXPECT_FALSE(r) << bad;
  }

  struct Increase { const char *date, *layout, *out, *want; int64_t add; };
  // The fraction is gone before the seconds are added: 10.999999999 plus 60 gives 13:46:10, where
  // rounding would give 13:46:11. A negative amount moves back in time.
  const Increase increases[] = {
      {"2024-05-01T23:59:30.1234567+0200", kOffset, "%Y-%m-%d %H:%M:%S %z", "2024-05-02 00:00:15 +0200", 45},
      {"2024-05-01T13:45:10.123456Z", kZ, "%Y-%m-%dT%H:%M:%SZ", "2024-05-01T13:45:10Z", 0},
      {"2024-05-01T13:45:10.999999999Z", kZ, "%Y-%m-%dT%H:%M:%SZ", "2024-05-01T13:46:10Z", 60},
      {"2024-05-01 13:45:10.1234567", kNoZone, "%Y-%m-%d %H:%M:%S", "2024-05-01 13:45:09", -1},
  };
  for (const auto& c : increases) {
    auto r = ConvertDateStringAndIncreaseTime(c.date, c.layout, c.out, c.add);
    ASSERT_TRUE(r) << c.date << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.date;
  }
}

// Whole numbers are scaled without doubles: every text must give what the double arithmetic gives, errors too.
TEST(ConvertSize, WholeNumbersAsTheDoubleArithmetic) {
  // Many sizes sit on or beside a rounding boundary: to KB, 512 gives 0, 1536 gives 2, 2560 gives
  // 2 and 3584 gives 4. Fifteen digits are the most the integer path takes, so 999999999999999 is
  // its last size and the 16-digit ones go to doubles, among them 2^53 + 1, which a double cannot
  // hold exactly. "007" must lose its zeros on both paths.
  std::vector<std::string> sizes = {"0", "1", "2", "3", "511", "512", "513", "1023", "1024", "1025", "1535", "1536",
                                    "1537", "2560", "3584", "524288", "524287", "524289", "1572864", "007",
                                    "999999999999999", "9007199254740993", "1000000000000000", "18014398509481984",
                                    "", "-1", "+1", "1.0", "1e3", " 1", "1 ", "0x10", "nan", "inf", "12a"};
  // The first four stand on either side of the overflow guard: 2^34 - 1 is the largest value that
  // can shift left by 30 bits (GB to B) and 2^44 - 1 by 20 (MB to B); one more falls back to
  // doubles. The rest are the halves 1.5 TB, 2.5 TB and 3.5 GB.
  for (uint64_t v : {uint64_t(17179869183), uint64_t(17179869184), uint64_t(17592186044415), uint64_t(17592186044416),
                     uint64_t(1099511627776) * 3 / 2, uint64_t(1099511627776) * 5 / 2, uint64_t(1073741824) * 7 / 2})
    sizes.push_back(std::to_string(v));
  // Runs 1, 10, 73, 514 and so on, a spread of magnitudes that stays below 10^15 and so within
  // fifteen digits.
  for (uint64_t v = 1; v < 1000000000000000ULL; v = v * 7 + 3) sizes.push_back(std::to_string(v));
  // The last three are unknown units. Paired with bad sizes they also fix which error wins: the
  // size is checked first, then the source unit, then the target.
  const char* const units[] = {"B", "KB", "MB", "GB", "TB", "kb", "PB", ""};
  for (const auto& size : sizes)
    for (const char* from : units)
      for (const char* to : units) {
        auto fast = ConvertSize(size, from, to);
        auto slow = detail::ConvertSizeByDouble(size, from, to);
        // Both must succeed or both fail before either is opened, since the lines below read a
        // value or an error from the two alike.
        ASSERT_EQ(static_cast<bool>(fast), static_cast<bool>(slow)) << size << " " << from << "->" << to;
        if (fast) EXPECT_EQ(*fast, *slow) << size << " " << from << "->" << to;
        else EXPECT_EQ(fast.error().text(), slow.error().text()) << size << " " << from << "->" << to;
      }
  // The product needs more than 64 bits, so the guard passes it to doubles. It is still exact,
  // because multiplying by 2^40 changes only the exponent.
  EXPECT_EQ(*ConvertSize("999999999999999", "TB", "B"), "1099511627775998900488372224");
  EXPECT_EQ(*ConvertSize("3145728", "B", "MB"), "3");
  EXPECT_EQ(*ConvertSize("2621440", "B", "MB"), "2");  // 2.5 to the even neighbour
  EXPECT_EQ(*ConvertSize("3670016", "B", "MB"), "4");  // 3.5 likewise
}

// Plain fixed-width texts are read without the stream reader: every text, valid or not, must give the same
// instant or the same error as the stream reader alone.
TEST(ConvertDates, PlainFieldsReadAsTheStreamReaderDoes) {
  // The plain reader needs all six fields and knows no zone, so it declines the %z layout and the
  // one without seconds. The day-first layout shows that field order does not matter to it.
  const char* const layouts[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%SZ",
                                 "%Y-%m-%dT%H:%M:%S%z", "%d/%m/%Y %H:%M:%S", "%Y-%m-%dT%H:%M"};
  std::vector<std::string> texts;
  // 11 years, 7 months, 7 days and 7 times make 3773 texts, mixing leap and century years with
  // fields just outside their range, such as month 13, day 32 and second 60.
  for (const char* y : {"0000", "0001", "1600", "1900", "1970", "1999", "2000", "2023", "2024", "2100", "9999"})
    for (const char* mo : {"00", "01", "02", "04", "12", "13", "99"})
      for (const char* d : {"00", "01", "28", "29", "30", "31", "32"})
        for (const char* hms : {"00:00:00", "23:59:59", "24:00:00", "12:60:00", "12:00:60", "12:00:61", "99:99:99"})
          texts.push_back(fmt::format("{}-{}-{}T{}", y, mo, d, hms));
  // A copy, because the loop below appends to texts, and growing a vector invalidates the
  // iterators walking it.
  const std::vector<std::string> base(texts);
  for (const auto& t : base) {
    std::string spaced = t;
    // Index 10 is the T, as the date before it has a fixed width of ten characters.
    spaced[10] = ' ';
    texts.push_back(spaced);
    texts.push_back(t + "Z");
  }
  // Near misses of the fixed widths: short or long fields, fractions, signs, stray spaces and a
  // broken byte. The plain reader must decline these rather than misread them; some, such as the
  // one-digit month, are still valid to the stream reader.
  for (const char* odd : {"2024-5-01T10:00:00", "2024-05-1T10:00:00", "2024-05-01T1:00:00", "2024-05-01T10:0:00",
                          "2024-05-01T10:00:0", "2024-05-01T10:00:00.5", "2024-05-01T10:00:00,5", "2024-05-01T10:00",
                          "2024-05-01T10:00:00.", "+2024-05-01T10:00:00", "-2024-05-01T10:00:00", "24-05-01T10:00:00",
                          "20240-05-01T10:00:00", "2024-05-01T10:00:00 ", " 2024-05-01T10:00:00",
                          "2024-05-01  10:00:00", "2024-05-01\t10:00:00", "2024-05-01t10:00:00", "2024/05/01T10:00:00",
                          "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00-03:00", "2024-05-01T10:00:00Z",
                          "2024-05-01T10:00:00z", "2024-0x-01T10:00:00", "2024-05-01T10:00:0\xef", "01/05/2024 10:00:00",
                          "29/02/2023 10:00:00", "29/02/2024 10:00:00", "2024-02-29T10:00", "", "T", "2024"})
    texts.push_back(odd);
  // Texts also meet layouts they do not fit, so the error texts are compared as well as the
  // instants.
  for (const char* layout : layouts)
    for (const auto& text : texts) {
      auto fast = ConvertDateStringToSeconds(text, layout);
      auto slow = detail::ConvertDateStringToSecondsByStream(text, layout);
      ASSERT_EQ(static_cast<bool>(fast), static_cast<bool>(slow)) << text << " as " << layout;
      if (fast) EXPECT_EQ(*fast, *slow) << text << " as " << layout;
      else EXPECT_EQ(fast.error().text(), slow.error().text()) << text << " as " << layout;
    }
  // A few instants written out, so that the comparison above cannot agree on a wrong reading.
  EXPECT_EQ(*ConvertDateStringToSeconds("2024-02-29T23:59:59", "%Y-%m-%dT%H:%M:%S"), 1709251199);
  EXPECT_EQ(*ConvertDateStringToSeconds("1970-01-01T00:00:00", "%Y-%m-%dT%H:%M:%S"), 0);
  EXPECT_EQ(*ConvertDateStringToSeconds("0001-01-01T00:00:00", "%Y-%m-%dT%H:%M:%S"), ZeroTimeUnix);
  // 1900 is no leap year, so 1 March comes 59 days after 1 January; a wrongly counted leap day
  // would shift this by 86400.
  EXPECT_EQ(*ConvertDateStringToSeconds("1900-03-01 00:00:00", "%Y-%m-%d %H:%M:%S"), -2203891200);
  // 2023 is not divisible by 4, and 2100 is divisible by 100 but not by 400, so neither has a 29
  // February. The plain reader declines such a day and the stream path reports the error.
  EXPECT_FALSE(ConvertDateStringToSeconds("2023-02-29T10:00:00", "%Y-%m-%dT%H:%M:%S"));
  EXPECT_FALSE(ConvertDateStringToSeconds("2100-02-29T10:00:00", "%Y-%m-%dT%H:%M:%S"));
}

// White space is Unicode's, read from valid UTF-8 only: a stray byte is never white space.
TEST(TrimSpace, UnicodeWhiteSpace) {
  // Trimming removes whole characters, first from the front and then from the back. A text of
  // white space alone is used up by the front pass, which leaves nothing for the back pass.
  const std::pair<const char*, const char*> cases[] = {
      {" \t\r\n\v\fid\t ", "id"},
      {"\xC2\xA0TOKEN-1\xC2\xA0", "TOKEN-1"},                // no-break space
      {"\xC2\x85\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A", "x"},  // NEL, ogham space, en quad, hair space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                   // line and paragraph separators
      {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},        // narrow no-break, math, ideographic
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},                          // inside stays
      {"\xC2\xA0 \xE3\x80\x80", ""},
      // Not white space: zero-width space, byte-order mark, a lone A0 byte, a cut no-break space.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"\xA0x\xA0", "\xA0x\xA0"},
      {" x\xC2", "x\xC2"},
      // A lead byte that no continuation follows does not swallow the valid no-break space after it.
      {"x\xE2\xC2\xA0", "x\xE2"},
      // The continuation bytes of another character are not a white-space character.
      {"x\xE2\x80\xA0", "x\xE2\x80\xA0"},  // U+2020, a dagger
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

// The order of steps shows here. Tags go before entities are decoded, so "&lt;tag&gt;" survives as
// visible text, and "&amp;" is decoded after "&lt;", so "&amp;lt;" stops at "&lt;". Trimming comes
// last and removes the spaces that newlines became.
TEST(ParseHtmlToString, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"<p>a&amp;b</p>\n<br>", "a&b"},
      {"&amp;lt;", "&lt;"},  // each entity replaced once
      {"&lt;tag&gt; &quot;q&quot; &apos;s&apos;", "<tag> \"q\" 's'"},
      {"line1\nline2\r\n", "line1 line2"},
      {"  <b></b>  ", ""},
      {"\xC2\xA0<p>a&amp;b</p>\xE3\x80\x80\t", "a&b"},
      {"\xE2\x80\xA8ok\xA0", "ok\xA0"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseHtmlToString(in), want) << in;
}

TEST(SplitStringIntoParts, Cases) {
  using V = std::vector<std::string>;
  // A word joins the part if the part, the word and four more bytes fit the length. "a" needs
  // 0+1+4 = 5 and fits; "b" needs 2+1+4 = 7, so "a..." is closed first.
  EXPECT_EQ(SplitStringIntoParts("a b c", 5), (V{"a...", "b...", "c"}));
  // A word is never cut. This one needs 14 bytes against 8, so the still empty part is closed as
  // "..." and the word follows whole.
  EXPECT_EQ(SplitStringIntoParts("abcdefghij", 8), (V{"...", "abcdefghij"}));
  EXPECT_EQ(SplitStringIntoParts("one two three", 100), (V{"one two three"}));
  EXPECT_EQ(SplitStringIntoParts("  ", 10), V{});
  // Words are split at any white space, and only there.
  EXPECT_EQ(SplitStringIntoParts("a\xC2\xA0" "b\xE2\x80\x83" "c", 5), (V{"a...", "b...", "c"}));
  EXPECT_EQ(SplitStringIntoParts("\xE3\x80\x80one\ttwo\xE2\x80\xA8three\xC2\x85", 100), (V{"one two three"}));
  EXPECT_EQ(SplitStringIntoParts("\xC2\xA0\xE2\x80\xA9", 10), V{});
  EXPECT_EQ(SplitStringIntoParts("a\xA0" "b c", 5), (V{"...", "a\xA0" "b...", "c"}));  // a stray byte is part of a word
}

// Only the text is judged, the disk is not consulted. A drive path with backslashes needs a
// closing one, so "C:\a\b" fails, while "D:/data" passes on its prefix.
TEST(IsDirectoryPath, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},         {"\\\\server\\share", true}, {"/var/lib", true}, {"./x", true},
      {"../x", true},         {"backups/daily", true},     {"C://", true},     {"D:/data", true},
      {"C:\\Backups\\", true}, {"://x", true},             {"  /trimmed  ", true},
      {"server01", false},    {"C:", false},               {"", false},        {"C:\\a\\b", false},
      {"\xC2\xA0/var/lib\xE2\x80\xAF", true}, {"\xE3\x80\x80" "C:\\\xC2\xA0", true},
      {"\xC2\xA0server01", false},            {"\xA0/var", false},  // a stray byte is not trimmed
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(IsDirectoryPath(in), want) << in;
}

TEST(UniqueFileName, UsesLocalTime) {
  // The expected name is written for UTC, so the zone is fixed and reread before any local time is
  // formatted. It stays set for tests that run later in the process.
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
  // Neither level exists yet, so the copy has to create both.
  std::string dst = dstBase.file("copy/nested");
  // With GPATH empty the destination is used as given; once it is set below, the files land in
  // GPATH/dst/debug instead.
  variables::GPATH = "";
  ASSERT_TRUE(CopyDir(src.path(), dst));
  EXPECT_EQ(testsupport::ReadFile(dst + "/a.db"), "AAA");
  EXPECT_EQ(testsupport::ReadFile(dst + "/b.txt"), "BB");
  EXPECT_FALSE(std::filesystem::exists(dst + "/sub"));

  variables::GPATH = dstBase.path();
  ASSERT_TRUE(CopyDir(src.path(), "storage/Tool"));
  EXPECT_EQ(testsupport::ReadFile(dstBase.file("storage/Tool/debug/a.db")), "AAA");
  variables::GPATH = "";
  // A missing source fails at the first check, before any folder is made or file written.
  EXPECT_FALSE(CopyDir(src.file("missing"), dst));
}
