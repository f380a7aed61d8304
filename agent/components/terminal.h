#pragma once
// The terminal under the kit: raw mode, cursor visibility, key decoding and in-place redrawing. Whatever way
// the process ends (normal exit, the idle time-out's exit from another thread, a terminating signal, the
// interrupt key inside a list or an input) the terminal is given back in the mode it was found in, cursor shown.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace components {

// The text shown when the console is started without a terminal.
inline constexpr std::string_view kNoTerminalMessage =
    "The interactive console needs a terminal: standard input is not a TTY. Use --mode=increment to run without one.";

// The interrupt key inside a list or an input: gives the terminal back, then ends the process as SIGINT would.
[[noreturn]] void InterruptProcess();

// Whether fd is a terminal.
bool IsTerminal(int fd = 0);
// An error carrying kNoTerminalMessage when standard input is not a terminal. The console checks this first and
// ends instead of waiting for keys that never come.
utils::Status RequireTerminal(int fd = 0);

// Columns of the terminal on standard output; 80 when unknown.
size_t TerminalWidth();

// Installs, once, the exit hook and the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT that restore the
// terminal before the signal takes its previous course.
void InstallTerminalGuards();
// Leaves raw mode and shows the cursor when the kit changed either; safe inside a signal handler.
void RestoreTerminal();
// Hides or shows the cursor (remembered, so that RestoreTerminal shows it again).
void SetCursorVisible(bool visible);

// Raw mode for the lifetime of the object: keys one by one, no echo, the interrupt key read as a key. Output
// processing stays on, so a line break still starts a new line. Does nothing when standard input is no terminal.
class RawMode {
 public:
  RawMode();
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  bool entered_ = false;
};

enum class KeyKind { Char, Enter, Backspace, Up, Down, Left, Right, Home, End, Delete, Tab, Escape, KillLine,
                     Interrupt, EndOfInput, Other };

struct Key {
  KeyKind kind = KeyKind::Other;
  std::string text;  // the character for Char (one code point, UTF-8)
  bool operator==(const Key&) const = default;
};

// Turns the bytes of a terminal into keys. A lone ESC, or an escape sequence cut off, stays pending until more
// bytes come or Flush is called.
class KeyDecoder {
 public:
  std::vector<Key> Feed(std::string_view bytes);
  // Ends what is pending (an ESC alone becomes Escape; an unfinished character is dropped).
  std::vector<Key> Flush();
  bool Pending() const { return !buf_.empty(); }

 private:
  std::string buf_;
};

// Where interactive widgets get their keys from and write their screen to; tests pass scripted ones.
using KeySource = std::function<Key()>;
using Sink = std::function<void(std::string_view)>;

// The next key from standard input (blocking). EndOfInput once input has ended.
Key ReadKey();
// Writes to standard output and flushes.
void WriteOut(std::string_view text);

// A block of lines redrawn in place: Draw replaces what the previous Draw wrote. The cursor is left at the end
// of the last line.
class LiveArea {
 public:
  LiveArea(Sink out, size_t columns) : out_(std::move(out)), columns_(columns) {}
  void Draw(const std::vector<std::string>& lines);
  // Removes the block, leaving the cursor where it began.
  void Erase();
  // Keeps what was drawn and moves below it; the next Draw starts a new block.
  void Finish();

 private:
  std::string MoveToStart() const;
  Sink out_;
  size_t columns_;
  size_t rowsAbove_ = 0;  // rows between the block's first row and the cursor
  bool drawn_ = false;
};

}  // namespace components
