/*
 * Checks how a spinner's output and state change while a flow and the log both act on it. A new
 * spinner registers itself in variables::LoadingFeedback, and utils::MakeLog works on whichever
 * spinner is registered there: info and warning lines replace its text, and an error line ends it.
 * A flow may still report one outcome after such an ending, but none after its own. The fixture
 * collects the output in a string, so no terminal is needed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "components/spinner.h"
#include "support/support.h"
#include "utils/logs.h"
#include "variables/variables.h"

namespace {

using namespace std::chrono_literals;

// Log lines go to a folder of the test's own.
class SpinnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = variables::GPATH;
    variables::GPATH = dir_.path();
  }
  void TearDown() override {
    // The path and the spinner pointer are global to the process, so both are put back for the
    // tests that follow.
    variables::GPATH = savedPath_;
    variables::LoadingFeedback = nullptr;
  }
  components::SpinnerOptions Plain() {
    components::SpinnerOptions o;
    // Without animation each text comes out once as a plain line, which lets the tests compare the
    // whole output exactly.
    o.animate = false;
    // The callback refers to the fixture, so a spinner must not outlive the test. The lock is
    // needed because an animated spinner writes from its own thread while the test reads through
    // Out().
    o.out = [this](std::string_view s) {
      std::lock_guard lk(mu_);
      out_ += s;
    };
    return o;
  }
  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  testsupport::TempDir dir_;
  std::string savedPath_;
  std::mutex mu_;
  std::string out_;
};

TEST_F(SpinnerTest, MakeLogDrivesTheCurrentSpinner) {
  {
    // The inner block destroys the spinner before the pointer and the output are checked.
    components::Spinner spin("Validating connection...", Plain());
    EXPECT_EQ(variables::LoadingFeedback, &spin);
    utils::MakeLog("Saving connection", "info");
    EXPECT_EQ(spin.Text(), "Saving connection");
    utils::MakeLog("Slow answer", "warning");
    EXPECT_EQ(spin.Text(), "Slow answer");
    utils::MakeLog("quiet detail", "debug");
    EXPECT_EQ(spin.Text(), "Slow answer");
    EXPECT_TRUE(spin.Running());

    utils::MakeLog("Operation: increment, Name: srv, Tool: T, Error: product unreachable", "error");
    EXPECT_FALSE(spin.Running());
    // Ended by the log: further log lines are not shown, the flow's outcome is, once.
    utils::MakeLog("late detail", "info");
    utils::MakeLog("late error", "error");
    spin.SetText("late text");
    // The first outcome is printed although the log has already ended the spinner. The Succeed and
    // the second Fail after it leave no trace in the output expected below.
    spin.Fail("Error: product unreachable");
    spin.Succeed("late success");
    spin.Fail("second failure");
    EXPECT_EQ(spin.Text(), "Slow answer");
  }
  EXPECT_EQ(variables::LoadingFeedback, nullptr);
  EXPECT_EQ(Out(),
            "Validating connection...\n"
            "Saving connection\n"
            "Slow answer\n"
            "\xE2\x9C\x96 Operation: increment, Name: srv, Tool: T, Error: product unreachable\n"
            "\xE2\x9C\x96 Error: product unreachable\n");
}

// How the flow's ending and logged errors meet, whichever comes first.
TEST_F(SpinnerTest, FlowOutcomeAndLoggedErrors) {
  struct Case {
    const char* name;
    std::function<void(components::Spinner&)> steps;
    std::string shown;  // after the start line
  } cases[] = {
      {"flow fails, then logs the same text",
       [](components::Spinner& s) {
         s.Fail("Connection token is required.");
         utils::MakeLog("Connection token is required.", "error");
       },
       "\xE2\x9C\x96 Connection token is required.\n"},
      {"logged error, then the flow fails with an empty feedback text",
       [](components::Spinner& s) {
         // An empty text still produces a line of its own, holding just the mark and a space.
         utils::MakeLog("Tool or version not supported", "error");
         s.Fail("");
       },
       "\xE2\x9C\x96 Tool or version not supported\n\xE2\x9C\x96 \n"},
      {"logged error, then the flow succeeds",
       [](components::Spinner& s) {
         utils::MakeLog("could not send the logs", "error");
         s.Succeed("Connection processed successfully!");
       },
       "\xE2\x9C\x96 could not send the logs\n\xE2\x9C\x94 Connection processed successfully!\n"},
      {"flow stops it, then an error is logged",
       [](components::Spinner& s) {
         // Stop prints nothing, but it counts as the flow's ending, so the Fail after it stays
         // silent.
         s.Stop();
         utils::MakeLog("after the flow", "error");
         s.Fail("too late");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(mu_);
      // The cases share one output buffer, so it is emptied before each.
      out_.clear();
    }
    {
      components::Spinner spin("Syncing connection...", Plain());
      c.steps(spin);
    }
    EXPECT_EQ(Out(), "Syncing connection...\n" + c.shown);
  }
}

TEST_F(SpinnerTest, SucceedThenStopLeavesOnlyTheSuccess) {
  components::Spinner spin("Activating connection...", Plain());
  spin.Succeed("Connection activated.");
  spin.Stop();
  // The spinner is still in scope here, so it is the ending that clears the pointer, not the
  // destructor.
  EXPECT_EQ(variables::LoadingFeedback, nullptr);
  utils::MakeLog("after the spinner", "error");  // nothing to drive any more
  EXPECT_EQ(Out(), "Activating connection...\n\xE2\x9C\x94 Connection activated.\n");
}

TEST_F(SpinnerTest, OlderSpinnerGoingAwayKeepsTheNewerOne) {
  // Held by pointer so that it can be destroyed before the newer one, the reverse of the usual
  // order for locals. Its destructor must leave the pointer alone once another spinner is
  // registered.
  auto first = std::make_unique<components::Spinner>("first", Plain());
  components::Spinner second("second", Plain());
  first.reset();
  EXPECT_EQ(variables::LoadingFeedback, &second);
}

TEST_F(SpinnerTest, AnimationStopsWhenItEnds) {
  auto o = Plain();
  o.animate = true;
  o.interval = 2ms;
  components::Spinner spin("Syncing connection...", o);
  // A few frames drawn by the spinner's own thread.
  for (int i = 0; i < 500 && Out().size() < 200; ++i) std::this_thread::sleep_for(2ms);
  // A carriage return and the erase-line sequence redraw the frame in place.
  EXPECT_NE(Out().find("\r\033[K"), std::string::npos);
  spin.Succeed("Connection synced with success!");
  std::string done = Out();
  EXPECT_NE(done.find("\xE2\x9C\x94 Connection synced with success!"), std::string::npos);
  EXPECT_EQ(done.substr(done.size() - 1), "\n");
  // Ten times the frame interval, so a drawing thread that was still alive would have added
  // output.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Out(), done);  // no frame after the final line
}

}  // namespace
