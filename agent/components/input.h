#pragma once
// The single-line text input: the prompt, ": ", then what the operator types.
#include <optional>
#include <string>
#include <string_view>

#include "components/terminal.h"

namespace components {

class InputState {
 public:
  void Type(std::string_view text) { text_ += text; }
  void Backspace();  // removes the last character (a whole UTF-8 code point)
  void KillLine() { text_.clear(); }
  const std::string& Text() const { return text_; }
  // The line as shown: prompt + ": " + text.
  std::string Line(std::string_view prompt) const;

 private:
  std::string text_;
};

// Runs an input on the given keys and screen: the text at Enter (or at end of input), none on the interrupt key.
std::optional<std::string> RunInput(std::string_view prompt, const KeySource& keys, LiveArea& screen);

// The input on the terminal; returns what was typed, blanks included. The interrupt key ends the process with
// the terminal given back (InterruptProcess).
std::string Input(const std::string& text);

}  // namespace components
