#pragma once
// The progress spinner of the console. It is variables::LoadingFeedback while it exists, so MakeLog's info and
// warning lines become its text and an error line ends it as a failure. The flow's own ending (Succeed or Fail)
// is shown even after a logged error ended the spinner, so the operator sees the flow's outcome below the logged
// line; once the flow has ended it (Succeed, Fail or Stop) further calls do nothing, so an error logged after a
// failure the flow already showed does not repeat it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "components/terminal.h"
#include "variables/variables.h"

namespace components {

struct SpinnerOptions {
  Sink out;                                   // standard output when empty
  bool animate = IsTerminal(1);               // without a terminal every text is written as a line of its own
  std::chrono::milliseconds interval{100};
};

class Spinner : public variables::Feedback {
 public:
  explicit Spinner(std::string text, SpinnerOptions options = {});
  ~Spinner() override;  // Stop()
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  void SetText(const std::string& text) override;
  void LoggedError(const std::string& text) override;  // ends with a failure line, unless already ended
  void Fail(const std::string& text);                  // the flow's outcome: a failure line
  void Succeed(const std::string& text);               // the flow's outcome: a success line
  // Ends without a final line and stops being LoadingFeedback.
  void Stop();

  bool Running() const;
  std::string Text() const;

 private:
  void Loop();
  void End(const std::string* finalLine);
  void Outcome(const std::string& line);
  void Write(std::string_view s) { out_(s); }

  Sink out_;
  bool animate_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool running_ = true;
  bool endedByLog_ = false;  // a logged error ended it and the flow has not shown its outcome yet
  size_t frame_ = 0;
  std::thread thread_;
};

}  // namespace components
