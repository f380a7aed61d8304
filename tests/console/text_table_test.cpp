/*
 * Checks the text and table helpers by exact result, with no terminal involved: plain strings go
 * in, and the returned lines, widths or whole tables are compared. Wrapping comes first, then
 * widths, centring and row counts, then the boxed table, whose cells are wrapped at 30 columns.
 * Width means code points, so a two-byte character takes one column. Where cases sit in an array,
 * a failure prints the case's name or input and the remaining cases still run.
 */
#include <gtest/gtest.h>

#include "components/table.h"
#include "components/text.h"

namespace {

using components::RenderTable;
using components::WrapText;

struct WrapCase {
  const char* name;
  std::string text;
  size_t width;
  std::vector<std::string> lines;
};

TEST(WrapText, Cases) {
  const WrapCase cases[] = {
      {"empty text is one empty line", "", 30, {""}},
      {"fits", "abc", 30, {"abc"}},
      {"exactly the width", "abcde", 5, {"abcde"}},
      {"breaks at blanks", "a b c", 3, {"a b", "c"}},
      {"long word broken hard", "abcdefg", 3, {"abc", "def", "g"}},
      {"long word after a short one", "aa bbbbb", 3, {"aa", "bbb", "bb"}},
      {"line breaks kept", "ab\ncd", 30, {"ab", "cd"}},
      {"empty line kept between breaks", "ab\n\ncd", 30, {"ab", "", "cd"}},
      {"blank runs collapse", "ab   cd", 30, {"ab cd"}},
      {"code points, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      {"thirty then the rest", "The quick brown fox jumps over the lazy dog", 30,
       {"The quick brown fox jumps over", "the lazy dog"}},
  };
  // "a b c" at width 3 shows the rule: "a b" fills the line, " c" would make it 5, so c moves down
  // and the blank at the break is dropped.
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.lines) << c.name;
}

TEST(TextHelpers, WidthsAndCentring) {
  // Six bytes, four code points.
  EXPECT_EQ(components::DisplayWidth("A\xC3\xA7\xC3\xA3o"), 4u);
  EXPECT_EQ(components::DisplayWidth("\033[1;36m> Alpha\033[0m"), 7u);  // colour codes take no room
  EXPECT_EQ(components::TruncateToWidth("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(components::Centre("ab", 6), "  ab");
  EXPECT_EQ(components::Centre("toolong", 3), "toolong");
  // Five blanks are left over: two go left and three right. Unlike Centre, HeaderLine fills the
  // right side and cuts text that is too long.
  EXPECT_EQ(components::HeaderLine("ab", 7), "  ab   ");
  EXPECT_EQ(components::HeaderLine("abcdef", 4), "abcd");

  std::string s = "a\xC3\xA9";
  EXPECT_TRUE(components::PopCodePoint(s));
  EXPECT_EQ(s, "a");  // the whole two-byte character went
  s.clear();
  EXPECT_FALSE(components::PopCodePoint(s));
}

TEST(TextHelpers, RowsOfWrappedLines) {
  struct Case { std::string line; size_t cols, rows; } cases[] = {
      {"", 10, 1}, {"abc", 10, 1}, {"1234567890", 10, 1}, {"12345678901", 10, 2}, {std::string(25, 'x'), 10, 3},
  };
  // The columns are divided by the width and rounded up, 25 on 10 giving 3, but an empty line
  // still takes one row.
  for (const auto& c : cases) EXPECT_EQ(components::RowsOf(c.line, c.cols), c.rows) << c.line;
}

struct TableCase {
  const char* name;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string want;
};

TEST(RenderTable, Cases) {
  const TableCase cases[] = {
      {"header in capitals, cells left, header centred",
       {"ID", "Name"},
       {{"1", "alpha"}, {"22", "b"}},
       "+----+-------+\n"
       "| ID | NAME  |\n"
       "+----+-------+\n"
       "| 1  | alpha |\n"
       "| 22 | b     |\n"
       "+----+-------+\n"},
      {"no rows: header only",
       {"ID", "Last updated"},
       {},
       "+----+--------------+\n"
       "| ID | LAST UPDATED |\n"
       "+----+--------------+\n"},
      {"cell wrapped at 30, row grows",
       {"ID", "Text"},
       {{"1", "The quick brown fox jumps over the lazy dog"}},
       "+----+--------------------------------+\n"
       "| ID |              TEXT              |\n"
       "+----+--------------------------------+\n"
       "| 1  | The quick brown fox jumps over |\n"
       "|    | the lazy dog                   |\n"
       "+----+--------------------------------+\n"},
      {"word longer than 30 broken",
       {"Id"},
       {{std::string(35, 'x')}},
       "+--------------------------------+\n"
       "|               ID               |\n"
       "+--------------------------------+\n"
       "| " + std::string(30, 'x') + " |\n"
       "| xxxxx                          |\n"
       "+--------------------------------+\n"},
      {"short row padded, extra cells dropped, empty cell kept",
       {"A", "B"},
       {{"1"}, {"2", "", "dropped"}},
       "+---+---+\n"
       "| A | B |\n"
       "+---+---+\n"
       "| 1 |   |\n"
       "| 2 |   |\n"
       "+---+---+\n"},
      {"control characters do not break the box; widths in code points",
       {"Name"},
       {{"a\tb\rc"}, {"A\xC3\xA7\xC3\xA3o"}},
       "+-------+\n"
       "| NAME  |\n"
       "+-------+\n"
       "| a b c |\n"
       "| A\xC3\xA7\xC3\xA3o  |\n"
       "+-------+\n"},
  };
  // A column is as wide as its widest header or wrapped cell, plus a blank on each side: 30 + 2
  // gives the 32 dashes of the wrapped cases. The header fixes the number of columns whatever a
  // row holds, and a wrapped cell makes its whole row taller.
  for (const auto& c : cases) EXPECT_EQ(RenderTable(c.header, c.rows), c.want) << c.name;
}

}  // namespace
