#pragma once
// The progress spinner of the console. It is variables::LoadingFeedback while it exists, so MakeLog's info and
// warning lines become its text and an error line ends it as a failure. Once it has ended (Succeed, Fail or
// Stop) further calls do nothing, so a failure shown first is not overwritten by the error logged after it.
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
  void Fail(const std::string& text) override;  // ends with a failure line
  void Succeed(const std::string& text);        // ends with a success line
  // Ends without a final line and stops being LoadingFeedback.
  void Stop();

  bool Running() const;
  std::string Text() const;

 private:
  void Loop();
  void End(const std::string* finalLine);
  void Write(std::string_view s) { out_(s); }

  Sink out_;
  bool animate_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool running_ = true;
  size_t frame_ = 0;
  std::thread thread_;
};

}  // namespace components
