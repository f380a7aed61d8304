/*
 * Lets the operator pick one item from a scrolling list that narrows while they type. RunSelect
 * turns keys into calls on SelectState and redraws from its Render; Select wraps that with raw
 * mode and a hidden cursor. The cursor and window count positions in matches_, which holds indices
 * into items_, so a choice is mapped back through matches_ before it is returned.
 */
#include "components/select.h"

#include "utils/codes.h"

#include <algorithm>
#include <cctype>

#include "components/text.h"

namespace components {

namespace {

std::string Lower(std::string_view s) { return utils::ToLowerASCII(s); }

constexpr std::string_view kCurrentColour = "\033[1;36m";
constexpr std::string_view kReset = "\033[0m";

}  // namespace

std::vector<size_t> FilterOptions(const std::vector<std::string>& items, std::string_view filter) {
  std::string f = Lower(filter);
  std::vector<size_t> out;
  for (size_t i = 0; i < items.size(); ++i)
    if (f.empty() || Lower(items[i]).find(f) != std::string::npos) out.push_back(i);
  return out;
}

SelectState::SelectState(std::vector<std::string> items, size_t visible)
    : items_(std::move(items)), visible_(visible ? visible : 1) {
  Refilter();
}

void SelectState::Refilter() {
  matches_ = FilterOptions(items_, filter_);
  cursor_ = 0;
  top_ = 0;
}

// Moves the window just far enough to hold the cursor. With 5 visible and top 0, a cursor at 5
// gives top 5 + 1 - 5 = 1, showing matches 1 to 5.
void SelectState::Scroll() {
  if (cursor_ < top_) top_ = cursor_;
  if (cursor_ >= top_ + visible_) top_ = cursor_ + 1 - visible_;
}

void SelectState::Type(std::string_view text) {
  filter_ += text;
  Refilter();
}

void SelectState::Backspace() {
  // With the filter already empty nothing is removed, and the cursor keeps its place instead of
  // jumping to the first match.
  if (PopCodePoint(filter_)) Refilter();
}

void SelectState::ClearFilter() {
  filter_.clear();
  Refilter();
}

void SelectState::Up() {
  if (cursor_ > 0) --cursor_;
  Scroll();
}

void SelectState::Down() {
  // Written as an addition because size() - 1 would wrap around when there are no matches.
  if (cursor_ + 1 < matches_.size()) ++cursor_;
  Scroll();
}

void SelectState::First() {
  cursor_ = 0;
  Scroll();
}

void SelectState::Last() {
  cursor_ = matches_.empty() ? 0 : matches_.size() - 1;
  Scroll();
}

std::optional<size_t> SelectState::Current() const {
  if (cursor_ < matches_.size()) return matches_[cursor_];
  return std::nullopt;
}

SelectState::View SelectState::Render(const SelectOptions& options) const {
  View v;
  std::string head = options.prompt;
  if (!filter_.empty()) head += " (filter: " + filter_ + ")";
  v.lines.push_back(head);
  // As wide as the marker on screen, so that options line up whether or not they are current.
  const std::string blank(DisplayWidth(options.marker), ' ');
  if (matches_.empty()) {
    v.lines.push_back(blank + " No matching options");
    return v;
  }
  size_t end = std::min(matches_.size(), top_ + visible_);
  for (size_t i = top_; i < end; ++i) {
    bool current = i == cursor_;
    // Taken before the push, so it is the index the option is about to get, with the prompt line
    // counted.
    if (current) v.currentLine = v.lines.size();
    v.lines.push_back((current ? options.marker : blank) + " " + Printable(items_[matches_[i]]));
  }
  return v;
}

std::optional<size_t> RunSelect(const std::vector<std::string>& items, const SelectOptions& options,
                                const KeySource& keys, LiveArea& screen) {
  SelectState state(items, options.visible);
  size_t columns = TerminalWidth();
  auto draw = [&] {
    SelectState::View v = state.Render(options);
    for (size_t i = 0; i < v.lines.size(); ++i) {
      // Keep every line to one row so that the redraw knows where the list begins.
      v.lines[i] = TruncateToWidth(v.lines[i], columns > 1 ? columns - 1 : columns);
      // Coloured only after truncation: the escape codes take no columns and must not be cut, or
      // the reset could be lost.
      if (v.currentLine == i) v.lines[i] = std::string(kCurrentColour) + v.lines[i] + std::string(kReset);
    }
    screen.Draw(v.lines);
  };
  draw();
  while (true) {
    Key k = keys();
    switch (k.kind) {
      case KeyKind::Interrupt:
      case KeyKind::EndOfInput:
        screen.Erase();
        return std::nullopt;
      case KeyKind::Enter:
        if (auto cur = state.Current()) {
          screen.Draw({TruncateToWidth(options.prompt + ": " + Printable(items[*cur]), columns > 1 ? columns - 1 : columns)});
          screen.Finish();
          return cur;
        }
        // Goes back to reading keys without a redraw, as nothing has changed.
        continue;  // nothing matches: nothing to choose
      case KeyKind::Up: state.Up(); break;
      case KeyKind::Down:
      case KeyKind::Tab: state.Down(); break;
      case KeyKind::Home: state.First(); break;
      case KeyKind::End: state.Last(); break;
      case KeyKind::Backspace: state.Backspace(); break;
      case KeyKind::KillLine:
      case KeyKind::Escape: state.ClearFilter(); break;
      case KeyKind::Char: state.Type(k.text); break;
      default: continue;
    }
    draw();
  }
}

size_t Select(const std::vector<std::string>& items, const SelectOptions& options) {
  std::optional<size_t> chosen;
  {
    RawMode raw;
    SetCursorVisible(false);
    LiveArea screen(WriteOut, TerminalWidth());
    chosen = RunSelect(items, options, ReadKey, screen);
    SetCursorVisible(true);
  }
  // Checked outside the block, once the cursor is visible again and RawMode has been destroyed.
  if (!chosen) InterruptProcess();
  return *chosen;
}

}  // namespace components
