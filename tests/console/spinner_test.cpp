#include <gtest/gtest.h>

#include <chrono>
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
    variables::GPATH = savedPath_;
    variables::LoadingFeedback = nullptr;
  }
  components::SpinnerOptions Plain() {
    components::SpinnerOptions o;
    o.animate = false;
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
    components::Spinner spin("Validating connection...", Plain());
    EXPECT_EQ(variables::LoadingFeedback, &spin);
    utils::MakeLog("Saving connection", "info");
    EXPECT_EQ(spin.Text(), "Saving connection");
    utils::MakeLog("Slow answer", "warning");
    EXPECT_EQ(spin.Text(), "Slow answer");
    utils::MakeLog("quiet detail", "debug");
    EXPECT_EQ(spin.Text(), "Slow answer");
    EXPECT_TRUE(spin.Running());

    utils::MakeLog("Connection token is required.", "error");
    EXPECT_FALSE(spin.Running());
    // Ended: what comes after is not shown.
    spin.Fail("second failure");
    spin.Succeed("late success");
    spin.SetText("late text");
    EXPECT_EQ(spin.Text(), "Slow answer");
  }
  EXPECT_EQ(variables::LoadingFeedback, nullptr);
  EXPECT_EQ(Out(),
            "Validating connection...\n"
            "Saving connection\n"
            "Slow answer\n"
            "\xE2\x9C\x96 Connection token is required.\n");
}

TEST_F(SpinnerTest, SucceedThenStopLeavesOnlyTheSuccess) {
  components::Spinner spin("Activating connection...", Plain());
  spin.Succeed("Connection activated.");
  spin.Stop();
  EXPECT_EQ(variables::LoadingFeedback, nullptr);
  utils::MakeLog("after the spinner", "error");  // nothing to drive any more
  EXPECT_EQ(Out(), "Activating connection...\n\xE2\x9C\x94 Connection activated.\n");
}

TEST_F(SpinnerTest, OlderSpinnerGoingAwayKeepsTheNewerOne) {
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
  EXPECT_NE(Out().find("\r\033[K"), std::string::npos);
  spin.Succeed("Connection synced with success!");
  std::string done = Out();
  EXPECT_NE(done.find("\xE2\x9C\x94 Connection synced with success!"), std::string::npos);
  EXPECT_EQ(done.substr(done.size() - 1), "\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Out(), done);  // no frame after the final line
}

}  // namespace
