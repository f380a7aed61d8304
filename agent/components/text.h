#pragma once
// Pure text helpers of the terminal kit: widths in code points, centring, wrapping.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace components {

// Number of code points (each counted one column); the kit's own colour sequences count none.
size_t DisplayWidth(std::string_view s);
// The longest prefix of s that is at most width columns, never splitting a code point.
std::string TruncateToWidth(std::string_view s, size_t width);
// Removes the last code point (for backspace). Returns false when s was empty.
bool PopCodePoint(std::string& s);
// Control characters (other than line breaks) would break the layout: each becomes one blank.
std::string Printable(std::string_view s);

// s with blanks in front so that it stands in the middle of width columns (no trailing blanks).
std::string Centre(std::string_view s, size_t width);
// A header line exactly width columns wide with s in the middle (cut when wider).
std::string HeaderLine(std::string_view s, size_t width);

// Splits s at line breaks, then wraps each line at blanks to at most width columns; a word longer than width
// is broken hard. An empty text gives one empty line.
std::vector<std::string> WrapText(std::string_view s, size_t width);

// Terminal rows a line of the given width takes on a screen `columns` wide (at least 1).
size_t RowsOf(std::string_view line, size_t columns);

}  // namespace components
