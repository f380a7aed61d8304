#pragma once
// Text tables: borders of "+", "-" and "|", header texts in capitals, cells wrapped at 30 columns.
#include <cstddef>
#include <string>
#include <vector>

namespace components {

struct TableOptions {
  size_t wrapWidth = 30;
  bool upperHeader = true;
};

// The whole table as text, one line per row of text, each ending in a line break. Rows shorter than the
// header are padded with empty cells; cells beyond the header are dropped.
std::string RenderTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                        const TableOptions& options = {});

// Writes RenderTable's text to standard output.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const TableOptions& options = {});

}  // namespace components
