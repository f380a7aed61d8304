/*
 * Drives the select list, the text input and the live drawing area without a terminal. Bytes
 * become keys in KeyDecoder; RunSelect and RunInput take their keys from a KeySource, here a
 * script, and draw through a LiveArea whose writer is a lambda storing the output in a string.
 * SelectState holds the filter, the cursor and the scroll window, and is also tested by itself,
 * apart from the key loop. The last test uses a pipe to stand for input that is no terminal.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "components/input.h"
#include "components/select.h"
#include "components/terminal.h"

namespace {

using components::Key;
using components::KeyKind;

Key K(KeyKind k) { return {k, ""}; }
Key C(std::string s) { return {KeyKind::Char, std::move(s)}; }

// The tests below expect positions in this list, so adding or reordering items changes their
// wanted values.
const std::vector<std::string> kItems = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"};

// Keys from a script; end of input once it runs out.
components::KeySource Script(std::vector<Key> keys) {
  // The position sits behind a shared_ptr so that copies of the returned function go on from the
  // same key.
  auto i = std::make_shared<size_t>(0);
  return [keys = std::move(keys), i]() -> Key {
    if (*i < keys.size()) return keys[(*i)++];
    return K(KeyKind::EndOfInput);
  };
}

TEST(KeyDecoder, BytesToKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Key> keys;
  } cases[] = {
      {"plain letter", {"a"}, {C("a")}},
      {"arrows, both forms", {"\x1b[A\x1bOB\x1b[C\x1b[D"}, {K(KeyKind::Up), K(KeyKind::Down), K(KeyKind::Right), K(KeyKind::Left)}},
      {"home, end, delete", {"\x1b[H\x1b[4~\x1b[3~\x1b[1~"}, {K(KeyKind::Home), K(KeyKind::End), K(KeyKind::Delete), K(KeyKind::Home)}},
      {"enter as CR, LF, or CR LF once", {"\r", "\n", "\r\n"}, {K(KeyKind::Enter), K(KeyKind::Enter), K(KeyKind::Enter)}},
      {"both backspaces", {"\x7f\x08"}, {K(KeyKind::Backspace), K(KeyKind::Backspace)}},
      {"control keys", {"\x03\x04\x15\x09"}, {K(KeyKind::Interrupt), K(KeyKind::EndOfInput), K(KeyKind::KillLine), K(KeyKind::Tab)}},
      {"character split across reads", {"\xC3", "\xA9z"}, {C("\xC3\xA9"), C("z")}},
      {"sequence split across reads", {"\x1b", "[", "B"}, {K(KeyKind::Down)}},
      {"lone ESC becomes Escape on flush", {"\x1b"}, {K(KeyKind::Escape)}},
      {"cut-off sequence on flush", {"\x1b["}, {K(KeyKind::Escape), C("[")}},
      {"ESC before a letter", {"\x1bx"}, {K(KeyKind::Escape), C("x")}},
      {"invalid byte", {"\xff" "a"}, {K(KeyKind::Other), C("a")}},
      {"pasted text", {"tok-1\r"}, {C("t"), C("o"), C("k"), C("-"), C("1"), K(KeyKind::Enter)}},
  };
  for (const auto& c : cases) {
    components::KeyDecoder d;
    std::vector<Key> got;
    // One decoder sees all chunks, so it must hold an unfinished sequence until the next one.
    // Chunk limits count: "\r" and "\n" fed apart give two Enters, "\r\n" fed together gives one.
    for (const auto& chunk : c.chunks)
      for (auto& k : d.Feed(chunk)) got.push_back(k);
    // No more bytes will come: a held ESC now becomes a key, and what followed it, as in ESC [,
    // comes out as an ordinary character.
    for (auto& k : d.Flush()) got.push_back(k);
    EXPECT_EQ(got, c.keys) << c.name;
    EXPECT_FALSE(d.Pending()) << c.name;
  }
}

TEST(FilterOptions, CaseInsensitiveSubstring) {
  // The results are positions in kItems in list order: "o" finds Bravo 1, Echo 4, Foxtrot 5 and
  // Golf 6.
  struct Case { std::string filter; std::vector<size_t> want; } cases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6}},
      {"o", {1, 4, 5, 6}},
      {"A", {0, 1, 2, 3}},
      {"ECH", {4}},
      {"lie", {2}},
      {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(components::FilterOptions(kItems, c.filter), c.want) << c.filter;
}

TEST(SelectState, NavigationAndScrolling) {
  // U/D move, H/E jump, a lower-case letter types it into the filter, < is backspace.
  struct Case { const char* name; std::string moves; std::optional<size_t> current; size_t top; } cases[] = {
      {"starts on the first", "", 0, 0},
      {"up at the top stays", "U", 0, 0},
      {"inside the window", "DDDD", 4, 0},
      {"scrolls by one past the window", "DDDDD", 5, 1},
      {"stops at the last", "DDDDDDDDDD", 6, 2},
      {"scrolls back up", "DDDDDDUUUUUU", 0, 0},
      {"end and home", "EH", 0, 0},
      {"end shows the last window", "E", 6, 2},
      {"filter resets the cursor", "DDDo", 1, 0},
      {"moves within the matches", "oDD", 5, 0},
      {"nothing matches", "zz", std::nullopt, 0},
      {"backspace widens again", "zz<<D", 1, 0},
  };
  for (const auto& c : cases) {
    // Seven items in five rows let the window start at 2 at most. Current() is a position in
    // kItems, while Down() steps through the matches: with "o" they are 1, 4, 5 and 6, so two
    // steps give 5.
    components::SelectState s(kItems, 5);
    for (char m : c.moves) {
      switch (m) {
        case 'U': s.Up(); break;
        case 'D': s.Down(); break;
        case 'H': s.First(); break;
        case 'E': s.Last(); break;
        case '<': s.Backspace(); break;
        default: s.Type(std::string(1, m));
      }
    }
    EXPECT_EQ(s.Current(), c.current) << c.name;
    EXPECT_EQ(s.Top(), c.top) << c.name;
  }
}

TEST(SelectState, RenderShowsFiveWithMarker) {
  components::SelectOptions opts;
  components::SelectState s(kItems, opts.visible);
  auto v = s.Render(opts);
  EXPECT_EQ(v.lines, (std::vector<std::string>{"Please select an option", "> Alpha", "  Bravo", "  Charlie",
                                               "  Delta", "  Echo"}));
  EXPECT_EQ(v.currentLine, 1u);

  for (int i = 0; i < 5; ++i) s.Down();
  v = s.Render(opts);
  EXPECT_EQ(v.lines, (std::vector<std::string>{"Please select an option", "  Bravo", "  Charlie", "  Delta",
                                               "  Echo", "> Foxtrot"}));
  // The cursor moved five options but only four rows; the window scrolled for the fifth.
  EXPECT_EQ(v.currentLine, 5u);

  s.Type("zz");
  v = s.Render(opts);
  EXPECT_EQ(v.lines, (std::vector<std::string>{"Please select an option (filter: zz)", "  No matching options"}));
  EXPECT_EQ(v.currentLine, std::nullopt);
}

TEST(RunSelect, KeysToChoice) {
  struct Case { const char* name; std::vector<Key> keys; std::optional<size_t> want; } cases[] = {
      {"enter on the first", {K(KeyKind::Enter)}, 0},
      {"down twice", {K(KeyKind::Down), K(KeyKind::Down), K(KeyKind::Enter)}, 2},
      {"typing filters", {C("g"), K(KeyKind::Enter)}, 6},
      {"filter then move", {C("o"), K(KeyKind::Down), K(KeyKind::Enter)}, 4},
      {"enter without a match is ignored", {C("z"), K(KeyKind::Enter), K(KeyKind::Backspace), K(KeyKind::Enter)}, 0},
      {"escape clears the filter", {C("g"), K(KeyKind::Escape), K(KeyKind::Down), K(KeyKind::Enter)}, 1},
      {"interrupt", {K(KeyKind::Down), K(KeyKind::Interrupt)}, std::nullopt},
      {"end of input", {K(KeyKind::Down)}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string screen;
    components::LiveArea area([&](std::string_view s) { screen += s; }, 80);
    EXPECT_EQ(components::RunSelect(kItems, {}, Script(c.keys), area), c.want) << c.name;
    if (c.want) {
      std::string summary = "Please select an option: " + kItems[*c.want] + "\n";
      // Both sizes are unsigned: with a shorter screen the subtraction below would wrap round and
      // substr would throw.
      ASSERT_GE(screen.size(), summary.size()) << c.name;
      EXPECT_EQ(screen.substr(screen.size() - summary.size()), summary) << c.name;
    }
  }
}

TEST(RunInput, KeysToText) {
  struct Case { const char* name; std::vector<Key> keys; std::optional<std::string> want; } cases[] = {
      {"typed then enter", {C("a"), C("b"), K(KeyKind::Enter)}, "ab"},
      {"backspace removes a whole character", {C("a"), C("\xC3\xA7"), K(KeyKind::Backspace), C("b"), K(KeyKind::Enter)}, "ab"},
      {"backspace on nothing", {K(KeyKind::Backspace), C("x"), K(KeyKind::Enter)}, "x"},
      {"blanks are kept", {C(" "), C(" "), K(KeyKind::Enter)}, "  "},
      {"empty", {K(KeyKind::Enter)}, ""},
      {"kill line", {C("a"), K(KeyKind::KillLine), C("b"), K(KeyKind::Enter)}, "b"},
      {"arrows ignored", {C("a"), K(KeyKind::Left), K(KeyKind::Up), C("b"), K(KeyKind::Enter)}, "ab"},
      {"end of input gives what was typed", {C("x")}, "x"},
      {"interrupt", {C("x"), K(KeyKind::Interrupt)}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string screen;
    components::LiveArea area([&](std::string_view s) { screen += s; }, 80);
    // End of input hands back the text typed so far, where RunSelect gives no value; an interrupt
    // gives no value in both.
    EXPECT_EQ(components::RunInput("Enter connection token", Script(c.keys), area), c.want) << c.name;
    // rfind from position 0 can match only at the start, so this checks that the prompt was drawn
    // first.
    EXPECT_EQ(screen.rfind("Enter connection token: ", 0), 0u) << c.name;
  }
  components::InputState st;
  st.Type("abc");
  EXPECT_EQ(st.Line("Name"), "Name: abc");
}

TEST(LiveArea, RedrawReturnsToTheBlockStart) {
  std::string out;
  // This writer overwrites instead of appending, so out holds just the latest write. The
  // comparisons rely on each call writing its whole output at once.
  components::LiveArea area([&](std::string_view s) { out = std::string(s); }, 10);
  area.Draw({"abc", "defgh"});
  EXPECT_EQ(out, "abc\ndefgh");
  area.Draw({"x"});
  // The old block had two rows and the cursor stood on its last one: back to the first column, up
  // 2 - 1 = 1 row, clear to the end of the screen, then draw.
  EXPECT_EQ(out, "\r\033[1A\033[Jx");  // up over the first line
  area.Draw({"12345678901"});            // 11 columns on 10: two rows
  EXPECT_EQ(out, "\r\033[J12345678901");
  area.Draw({"y"});
  EXPECT_EQ(out, "\r\033[1A\033[Jy");
  area.Draw({"1234567890", "z"});  // a line of exactly the width takes one row
  area.Draw({"w"});
  // Ten columns fill one row exactly, so the block was 1 + 1 rows and the way back is one up, not
  // two.
  EXPECT_EQ(out, "\r\033[1A\033[Jw");
  area.Finish();
  EXPECT_EQ(out, "\n");
  area.Draw({"v"});
  EXPECT_EQ(out, "v");  // a new block: nothing to go back over
  area.Erase();
  EXPECT_EQ(out, "\r\033[J");
}

TEST(RequireTerminal, NoTerminalIsAnError) {
  int fds[2];
  // A pipe is a valid descriptor but no terminal, so the result does not depend on where the tests
  // are started.
  ASSERT_EQ(pipe(fds), 0);
  auto st = components::RequireTerminal(fds[0]);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), components::kNoTerminalMessage);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
