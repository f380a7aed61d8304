/*
 * Manages the terminal's mode and cursor, decodes key presses and redraws blocks of lines. RawMode
 * and SetCursorVisible record their changes in g_raw and g_cursorHidden, and RestoreTerminal
 * undoes whatever those flags report, whether it is called directly, at exit or from a signal
 * handler. Input runs from ReadKey through KeyDecoder, which holds incomplete sequences back until
 * more bytes or a Flush arrive. LiveArea remembers how many rows it drew so that the next Draw can
 * go back over them.
 */
#include "components/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "components/text.h"

namespace components {

namespace {

// Holds a usable mode only while g_raw is true, so every restore tests that flag first.
termios g_saved{};
std::atomic<bool> g_raw{false};
std::atomic<bool> g_cursorHidden{false};
struct sigaction g_previous[NSIG];
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Continues after short writes and retries when a signal interrupts; on another error the rest is
// dropped.
void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OnSignal(int sig) {
  // The interrupted code may be about to read errno, so the handler has to leave it unchanged.
  int savedErrno = errno;
  RestoreTerminal();
  // Give the signal its previous course; it is blocked inside this handler and is delivered on return.
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
  errno = savedErrno;
}

}  // namespace

void InterruptProcess() {
  RestoreTerminal();
  WriteOut("\n");
  // With the guards in place, the raise below passes through OnSignal, which hands SIGINT on to
  // its previous action.
  InstallTerminalGuards();
  raise(SIGINT);
  std::_Exit(130);  // SIGINT was ignored by whoever started us: end all the same
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

utils::Status RequireTerminal(int fd) {
  if (IsTerminal(fd)) return {};
  return std::unexpected(utils::Error(std::string(kNoTerminalMessage)));
}

size_t TerminalWidth() {
  winsize ws{};
  // A terminal may answer with zero columns, which counts as unknown too.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void InstallTerminalGuards() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(RestoreTerminal);
    for (int sig : kGuardedSignals) {
      struct sigaction old{};
      if (sigaction(sig, nullptr, &old) != 0) continue;
      if (old.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
      // Stored before the handler is installed, because OnSignal may run right afterwards and
      // reads this entry.
      g_previous[sig] = old;
      struct sigaction sa{};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  });
}

void RestoreTerminal() {
  // The exchange lets only one caller restore the mode, even when a signal arrives during another
  // restore.
  if (g_raw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  if (g_cursorHidden.exchange(false)) {
    static const char show[] = "\033[?25h";
    // Uses write rather than stdio, which must not be used in a signal handler; the minus 1 leaves
    // out the terminating NUL.
    WriteAll(STDOUT_FILENO, show, sizeof show - 1);
  }
}

void SetCursorVisible(bool visible) {
  if (!IsTerminal(STDOUT_FILENO)) return;
  InstallTerminalGuards();
  // The escape below bypasses stdio, so buffered text has to go out first to keep the order.
  std::fflush(stdout);
  if (visible) {
    if (g_cursorHidden.exchange(false)) WriteAll(STDOUT_FILENO, "\033[?25h", 6);
  } else if (!g_cursorHidden.exchange(true)) {
    WriteAll(STDOUT_FILENO, "\033[?25l", 6);
  }
}

RawMode::RawMode() {
  // A nested RawMode returns here with entered_ false, so its destructor leaves the outer object's
  // mode alone.
  if (!IsTerminal(STDIN_FILENO) || g_raw.load()) return;
  InstallTerminalGuards();
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  g_saved = saved;
  termios raw = saved;
  // Without ISIG the interrupt key arrives as byte 0x03 instead of raising SIGINT, and without
  // ICRNL the Enter key arrives as a carriage return.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  // A read blocks until at least one byte is there, with no time limit.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Set before the mode changes, so that a signal between the two steps still restores it;
  // restoring an unchanged mode does no harm.
  g_raw.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    g_raw.store(false);
    return;
  }
  entered_ = true;
}

RawMode::~RawMode() {
  if (entered_ && g_raw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

namespace {

// Gives the sequence length from the lead byte, 0 for a byte that cannot start a character: 0xE2
// masked with 0xF0 is 0xE0, hence 3.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

Key CsiKey(std::string_view params, char final) {
  switch (final) {
    case 'A': return {KeyKind::Up, ""};
    case 'B': return {KeyKind::Down, ""};
    case 'C': return {KeyKind::Right, ""};
    case 'D': return {KeyKind::Left, ""};
    case 'H': return {KeyKind::Home, ""};
    case 'F': return {KeyKind::End, ""};
    case '~':
      if (params == "1" || params == "7") return {KeyKind::Home, ""};
      if (params == "4" || params == "8") return {KeyKind::End, ""};
      if (params == "3") return {KeyKind::Delete, ""};
      break;
  }
  return {KeyKind::Other, ""};
}

}  // namespace

// i marks how far buf_ has been decoded. Each break leaves an incomplete tail, which the erase at
// the end keeps for the next call.
std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<Key> keys;
  size_t i = 0;
  while (i < buf_.size()) {
    unsigned char c = static_cast<unsigned char>(buf_[i]);
    if (c == 0x1B) {
      if (i + 1 >= buf_.size()) break;  // maybe the start of a sequence
      char next = buf_[i + 1];
      if (next != '[' && next != 'O') {
        // Only the ESC is consumed; the byte after it is decoded as a key of its own.
        keys.push_back({KeyKind::Escape, ""});
        i += 1;
        continue;
      }
      size_t j = i + 2;
      while (j < buf_.size() && !(buf_[j] >= 0x40 && buf_[j] <= 0x7E)) ++j;
      if (j >= buf_.size()) break;  // sequence not complete yet
      // For ESC [ 3 ~ the parameters are "3" and the final byte is "~", which gives Delete.
      keys.push_back(CsiKey(std::string_view(buf_).substr(i + 2, j - i - 2), buf_[j]));
      i = j + 1;
      continue;
    }
    if (c == '\r' || c == '\n') {
      keys.push_back({KeyKind::Enter, ""});
      i += (c == '\r' && i + 1 < buf_.size() && buf_[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      KeyKind k = KeyKind::Other;
      switch (c) {
        case 0x7F: case 0x08: k = KeyKind::Backspace; break;
        case 0x03: k = KeyKind::Interrupt; break;
        case 0x04: k = KeyKind::EndOfInput; break;
        case 0x15: k = KeyKind::KillLine; break;
        case 0x09: k = KeyKind::Tab; break;
        case 0x01: k = KeyKind::Home; break;
        case 0x05: k = KeyKind::End; break;
      }
      keys.push_back({k, ""});
      i += 1;
      continue;
    }
    size_t len = Utf8Length(c);
    if (len == 0) {  // a stray continuation or invalid byte
      keys.push_back({KeyKind::Other, ""});
      i += 1;
      continue;
    }
    if (i + len > buf_.size()) break;  // the rest of the character is still coming
    bool valid = true;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(buf_[i + k]) & 0xC0) != 0x80) valid = false;
    if (!valid) {
      keys.push_back({KeyKind::Other, ""});
      // Skipping a single byte lets decoding resume at the next valid lead byte.
      i += 1;
      continue;
    }
    keys.push_back({KeyKind::Char, buf_.substr(i, len)});
    i += len;
  }
  buf_.erase(0, i);
  return keys;
}

std::vector<Key> KeyDecoder::Flush() {
  std::vector<Key> keys;
  while (!buf_.empty()) {
    if (buf_[0] == 0x1B) {
      keys.push_back({KeyKind::Escape, ""});
      buf_.erase(0, 1);
      // What followed the ESC is decoded afresh: a pending ESC [ gives Escape and then the
      // character "[". Each round removes at least one byte, so the loop ends.
      for (auto& k : Feed("")) keys.push_back(std::move(k));
    } else {
      buf_.clear();  // an unfinished character
    }
  }
  return keys;
}

Key ReadKey() {
  // Both are static because one read can deliver several keys, or part of one, and the remainder
  // must survive until the next call.
  static KeyDecoder decoder;
  static std::deque<Key> ready;
  while (ready.empty()) {
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      for (auto& k : decoder.Flush()) ready.push_back(std::move(k));
      ready.push_back({KeyKind::EndOfInput, ""});
      break;
    }
    for (auto& k : decoder.Feed(std::string_view(buf, static_cast<size_t>(n)))) ready.push_back(std::move(k));
    if (decoder.Pending()) {
      // An ESC alone is the Escape key unless the rest of a sequence follows at once.
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 30) <= 0)
        for (auto& k : decoder.Flush()) ready.push_back(std::move(k));
    }
  }
  Key k = std::move(ready.front());
  ready.pop_front();
  return k;
}

void WriteOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string LiveArea::MoveToStart() const {
  if (!drawn_) return "";
  std::string s = "\r";
  // Skipped for 0, because terminals take a count of 0 in this sequence as 1.
  if (rowsAbove_ > 0) s += "\033[" + std::to_string(rowsAbove_) + "A";
  return s + "\033[J";
}

void LiveArea::Draw(const std::vector<std::string>& lines) {
  std::string s = MoveToStart();
  size_t rows = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    s += lines[i];
    size_t r = RowsOf(lines[i], columns_);
    if (i + 1 < lines.size()) {
      s += "\n";
      rows += r;
    } else {
      rows += r - 1;
    }
  }
  out_(s);
  rowsAbove_ = rows;
  drawn_ = true;
}

void LiveArea::Finish() {
  if (drawn_) out_("\n");
  drawn_ = false;
  rowsAbove_ = 0;
}

void LiveArea::Erase() {
  out_(MoveToStart());
  drawn_ = false;
  rowsAbove_ = 0;
}

}  // namespace components
