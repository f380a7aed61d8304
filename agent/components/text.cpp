/*
 * Measures, cuts, pads and wraps UTF-8 text for the terminal. The helpers find code points by
 * skipping continuation bytes and count each as one column. DisplayWidth is the common measure:
 * Centre, HeaderLine, WrapText and RowsOf build on it, and TruncateToWidth makes the cuts.
 * Malformed UTF-8 is not reported.
 */
#include "components/text.h"

namespace components {

namespace {
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

size_t DisplayWidth(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // "\033[32mok" therefore has width 2. The inner loop stops on the final byte, and the outer
    // loop's increment steps over it.
    if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {  // the kit's own colour codes take no room
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
      continue;
    }
    if (!IsContinuation(c)) ++n;
  }
  return n;
}

std::string TruncateToWidth(std::string_view s, size_t width) {
  size_t cols = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(s[i]))) continue;
    // The cut falls on a lead byte, so the character before it keeps all its continuation bytes.
    if (cols == width) return std::string(s.substr(0, i));
    ++cols;
  }
  return std::string(s);
}

bool PopCodePoint(std::string& s) {
  if (s.empty()) return false;
  // Walks back over continuation bytes to the lead byte, so a character of several bytes goes as a
  // whole.
  size_t i = s.size() - 1;
  while (i > 0 && IsContinuation(static_cast<unsigned char>(s[i]))) --i;
  s.erase(i);
  return true;
}

std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7F) c = ' ';
  }
  return out;
}

std::string Centre(std::string_view s, size_t width) {
  size_t w = DisplayWidth(s);
  if (w >= width) return std::string(s);
  // Rounds down: a text 5 wide in 10 columns gets 2 blanks in front.
  return std::string((width - w) / 2, ' ') + std::string(s);
}

std::string HeaderLine(std::string_view s, size_t width) {
  std::string line = TruncateToWidth(Centre(s, width), width);
  size_t w = DisplayWidth(line);
  if (w < width) line.append(width - w, ' ');
  return line;
}

std::vector<std::string> WrapText(std::string_view s, size_t width) {
  // With width 0 the hard break below would cut empty pieces and never end.
  if (width == 0) width = 1;
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string cur;
    size_t curW = 0;
    bool any = false;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = line.find(' ', i);
      std::string_view word = line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
      i = j == std::string_view::npos ? line.size() : j + 1;
      if (word.empty()) continue;  // runs of blanks collapse at wrap points
      size_t ww = DisplayWidth(word);
      // The 1 is the blank between the words: at width 10, a line of 6 still takes a word of 3 but
      // not one of 4.
      if (curW > 0 && curW + 1 + ww <= width) {
        cur += ' ';
        cur += word;
        curW += 1 + ww;
        continue;
      }
      if (curW > 0) {
        out.push_back(cur);
        any = true;
        cur.clear();
        curW = 0;
      }
      // At width 3 a word of 7 letters gives two lines of 3, and the last letter starts the next
      // line, which later words may join.
      while (ww > width) {  // a word wider than a line is broken hard
        std::string piece = TruncateToWidth(word, width);
        out.push_back(piece);
        any = true;
        word.remove_prefix(piece.size());
        ww = DisplayWidth(word);
      }
      cur = std::string(word);
      curW = ww;
    }
    // An empty or all-blank input line has pushed nothing yet, so it still gives one empty line.
    if (curW > 0 || !any) out.push_back(cur);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

size_t RowsOf(std::string_view line, size_t columns) {
  if (columns == 0) columns = 80;
  size_t w = DisplayWidth(line);
  // Rounds up: on 80 columns a width of 80 takes 1 row and 81 takes 2.
  return w == 0 ? 1 : (w + columns - 1) / columns;
}

}  // namespace components
