#pragma once
// The select list: a prompt, at most `visible` options at once with scrolling, a marker before the current
// option, and typing filters the options (case-insensitive substring).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/terminal.h"

namespace components {

struct SelectOptions {
  std::string prompt = "Please select an option";
  size_t visible = 5;
  std::string marker = ">";
};

// Indices of the items that contain filter, ignoring ASCII letter case, in their order. All for an empty filter.
std::vector<size_t> FilterOptions(const std::vector<std::string>& items, std::string_view filter);

// What the list shows and where its cursor stands; no terminal involved.
class SelectState {
 public:
  explicit SelectState(std::vector<std::string> items, size_t visible = 5);

  // Typing changes the filter; the cursor goes back to the first match.
  void Type(std::string_view text);
  void Backspace();
  void ClearFilter();
  // Moves stop at the first and the last match; the window scrolls to keep the cursor visible.
  void Up();
  void Down();
  void First();
  void Last();

  const std::string& Filter() const { return filter_; }
  const std::vector<size_t>& Matches() const { return matches_; }
  // Index (into the items) of the option under the cursor; none when nothing matches.
  std::optional<size_t> Current() const;
  size_t Cursor() const { return cursor_; }  // position among the matches
  size_t Top() const { return top_; }        // first match shown

  struct View {
    std::vector<std::string> lines;       // the prompt line, then the visible options
    std::optional<size_t> currentLine;    // the line of the current option
  };
  View Render(const SelectOptions& options) const;

 private:
  void Refilter();
  void Scroll();
  std::vector<std::string> items_;
  size_t visible_;
  std::string filter_;
  std::vector<size_t> matches_;
  size_t cursor_ = 0, top_ = 0;
};

// Runs a list on the given keys and screen; the chosen index, or none on the interrupt key or end of input.
std::optional<size_t> RunSelect(const std::vector<std::string>& items, const SelectOptions& options,
                                const KeySource& keys, LiveArea& screen);

// The list on the terminal; returns the index of the chosen item. The interrupt key ends the process with the
// terminal given back (InterruptProcess).
size_t Select(const std::vector<std::string>& items, const SelectOptions& options = {});

}  // namespace components
