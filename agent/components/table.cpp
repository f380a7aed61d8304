/*
 * Renders a header and rows as a bordered text table. RenderTable wraps the cells into lines,
 * measures the columns from those lines and only then lays out the text, since a column's width
 * depends on every cell in it. Border and Lines work from the same widths, which keeps their
 * columns aligned.
 */
#include "components/table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "components/text.h"

namespace components {

namespace {

using Cell = std::vector<std::string>;  // the lines of one wrapped cell

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Border(const std::vector<size_t>& widths) {
  std::string line = "+";
  // The extra 2 covers the blanks Lines puts on both sides of a cell: widths 3 and 5 give
  // +-----+-------+.
  for (size_t w : widths) line += std::string(w + 2, '-') + "+";
  return line + "\n";
}

std::string Pad(const std::string& s, size_t width, bool centre) {
  size_t w = DisplayWidth(s);
  // The test keeps the unsigned subtraction from wrapping when the text is wider than the column.
  size_t gap = width > w ? width - w : 0;
  // An odd gap leaves the extra blank on the right: 5 splits into 2 and 3.
  size_t left = centre ? gap / 2 : 0;
  return std::string(left, ' ') + s + std::string(gap - left, ' ');
}

std::string Lines(const std::vector<Cell>& cells, const std::vector<size_t>& widths, bool centre) {
  size_t height = 1;
  for (const Cell& c : cells) height = std::max(height, c.size());
  std::string out;
  for (size_t r = 0; r < height; ++r) {
    out += "|";
    for (size_t i = 0; i < widths.size(); ++i) {
      // A cell with fewer lines than the tallest one in its row is filled up with empty lines.
      const std::string& text = r < cells[i].size() ? cells[i][r] : std::string();
      out += " " + Pad(text, widths[i], centre) + " |";
    }
    out += "\n";
  }
  return out;
}

}  // namespace

std::string RenderTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                        const TableOptions& options) {
  const size_t n = header.size();
  if (n == 0) return "";
  // Printable goes first so that widths are measured on the text as it is printed; it keeps line
  // breaks, at which WrapText splits.
  auto wrap = [&](const std::string& s) { return WrapText(Printable(s), options.wrapWidth); };

  std::vector<Cell> head;
  for (const auto& h : header) head.push_back(wrap(options.upperHeader ? Upper(h) : h));
  std::vector<std::vector<Cell>> body;
  for (const auto& row : rows) {
    std::vector<Cell> cells;
    for (size_t i = 0; i < n; ++i) cells.push_back(wrap(i < row.size() ? row[i] : std::string()));
    body.push_back(std::move(cells));
  }

  std::vector<size_t> widths(n, 0);
  auto widen = [&](const std::vector<Cell>& cells) {
    for (size_t i = 0; i < n; ++i)
      for (const auto& line : cells[i]) widths[i] = std::max(widths[i], DisplayWidth(line));
  };
  widen(head);
  for (const auto& cells : body) widen(cells);

  std::string border = Border(widths);
  std::string out = border + Lines(head, widths, true) + border;
  for (const auto& cells : body) out += Lines(cells, widths, false);
  // Without rows, the border under the header already closes the table.
  if (!body.empty()) out += border;
  return out;
}

void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const TableOptions& options) {
  std::string text = RenderTable(header, rows, options);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace components
