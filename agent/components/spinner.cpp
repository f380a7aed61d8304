/*
 * Shows progress on one console line that a background thread redraws, or as separate plain lines
 * without animation. Loop and SetText share the text and frame under mu_. Succeed, Fail and
 * LoggedError reach End through Outcome, while Stop calls it directly. End takes effect once: it
 * clears running_, joins the thread and then writes the closing line, if there is one.
 */
#include "components/spinner.h"

namespace components {

namespace {
constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr size_t kFrameCount = sizeof kFrames / sizeof kFrames[0];
constexpr std::string_view kGreen = "\033[32m", kRed = "\033[31m", kReset = "\033[0m";
}  // namespace

Spinner::Spinner(std::string text, SpinnerOptions options)
    : out_(options.out ? std::move(options.out) : Sink(WriteOut)),
      animate_(options.animate),
      interval_(options.interval),
      text_(std::move(text)) {
  variables::LoadingFeedback = this;
  if (animate_) {
    SetCursorVisible(false);
    // Written before the thread exists, so this first frame needs no lock.
    Write("\r\033[K" + std::string(kFrames[0]) + " " + text_);
    thread_ = std::thread([this] { Loop(); });
  } else {
    Write(text_ + "\n");
  }
}

Spinner::~Spinner() { Stop(); }

void Spinner::Loop() {
  std::unique_lock lk(mu_);
  while (running_) {
    // The wait releases mu_, so SetText can run between frames, and it ends as soon as End clears
    // running_ rather than after a full interval.
    if (cv_.wait_for(lk, interval_, [&] { return !running_; })) break;
    frame_ = (frame_ + 1) % kFrameCount;
    Write("\r\033[K" + std::string(kFrames[frame_]) + " " + text_);
  }
}

void Spinner::SetText(const std::string& text) {
  std::lock_guard lk(mu_);
  if (!running_ || text == text_) return;
  text_ = text;
  if (animate_) Write("\r\033[K" + std::string(kFrames[frame_]) + " " + text_);
  else Write(text_ + "\n");
}

void Spinner::End(const std::string* finalLine) {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
    running_ = false;
  }
  cv_.notify_all();
  // Joined without holding mu_, which Loop needs to leave its wait; afterwards no frame can
  // overwrite the closing line.
  if (thread_.joinable()) thread_.join();
  if (animate_) {
    Write("\r\033[K" + (finalLine ? *finalLine + "\n" : std::string()));
    SetCursorVisible(true);
  } else if (finalLine) {
    Write(*finalLine + "\n");
  }
}

void Spinner::LoggedError(const std::string& text) {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
    // running_ is still true here, so the Outcome call inside Fail goes on to End.
    endedByLog_ = true;
  }
  Fail(text);
}

void Spinner::Outcome(const std::string& line) {
  {
    std::lock_guard lk(mu_);
    if (!running_) {
      if (!endedByLog_) return;
      endedByLog_ = false;
      Write(line + "\n");  // below the logged error that ended the spinner
      return;
    }
  }
  End(&line);
}

void Spinner::Fail(const std::string& text) {
  Outcome(animate_ ? std::string(kRed) + "✖ " + text + std::string(kReset) : "✖ " + text);
}

void Spinner::Succeed(const std::string& text) {
  Outcome(animate_ ? std::string(kGreen) + "✔ " + text + std::string(kReset) : "✔ " + text);
}

void Spinner::Stop() {
  End(nullptr);
  // A spinner registered later keeps its place.
  if (variables::LoadingFeedback == this) variables::LoadingFeedback = nullptr;
}

bool Spinner::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::string Spinner::Text() const {
  std::lock_guard lk(mu_);
  return text_;
}

}  // namespace components
