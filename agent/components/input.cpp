/*
 * Reads one line of text from the operator. Input sets up raw mode and a live area, then RunInput
 * applies keys to an InputState and redraws after each edit; it takes its keys and screen as
 * arguments, so it also runs without a terminal.
 */
#include "components/input.h"

#include "components/text.h"

namespace components {

void InputState::Backspace() { PopCodePoint(text_); }

std::string InputState::Line(std::string_view prompt) const {
  return std::string(prompt) + ": " + Printable(text_);
}

std::optional<std::string> RunInput(std::string_view prompt, const KeySource& keys, LiveArea& screen) {
  InputState state;
  screen.Draw({state.Line(prompt)});
  while (true) {
    Key k = keys();
    switch (k.kind) {
      case KeyKind::Interrupt:
        screen.Finish();
        return std::nullopt;
      case KeyKind::Enter:
      case KeyKind::EndOfInput:
        screen.Finish();
        return state.Text();
      case KeyKind::Char: state.Type(k.text); break;
      case KeyKind::Backspace: state.Backspace(); break;
      case KeyKind::KillLine: state.KillLine(); break;
      default: continue;
    }
    screen.Draw({state.Line(prompt)});
  }
}

std::string Input(const std::string& text) {
  std::optional<std::string> typed;
  {
    RawMode raw;
    LiveArea screen(WriteOut, TerminalWidth());
    typed = RunInput(text, ReadKey, screen);
  }
  // The block above has ended, so RawMode and LiveArea are already destroyed when the process is
  // interrupted.
  if (!typed) InterruptProcess();
  return *typed;
}

}  // namespace components
