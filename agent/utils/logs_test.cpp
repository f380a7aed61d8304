/*
 * Tests the log files, the log stack and the fatal stops in a temporary folder under a fake clock,
 * so paths and lines have exact known text. The fixture points variables::GPATH at the folder and
 * empties the stack around each test, since both are globals. JoinPath needs neither and is tested
 * without the fixture.
 */
#include "utils/logs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/support.h"
#include "utils/times.h"
#include "variables/variables.h"

using namespace utils;

namespace {
struct RecordingFeedback : variables::Feedback {
  std::vector<std::string> texts, failures;
  void SetText(const std::string& t) override { texts.push_back(t); }
  void LoggedError(const std::string& t) override { failures.push_back(t); }
};

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected dates are in UTC while the log code formats local time; tzset makes the new
    // zone take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    variables::GPATH = dir_.path();
    variables::LogStack.clear();
  }
  void TearDown() override {
    variables::GPATH.clear();
    variables::LogStack.clear();
    // A test's feedback object is local and already destroyed here, so the global pointer must not
    // keep its address.
    variables::LoadingFeedback = nullptr;
  }
  testsupport::TempDir dir_;
  testsupport::FakeClock clock_{1714571110};  // 2024-05-01 13:45:10 UTC
};
}  // namespace

TEST_F(LogsTest, FilesPerLevelAndDayAndStack) {
  MakeLog("Processing policies...", "info");
  MakeLog("odd value", "warning");
  MakeLog("trace", "debug");
  // 11 hours after 13:45:10 is 00:45:10 on 2 May, so the next line goes to a new file.
  clock_.now += 11 * 3600;  // past midnight
  MakeLog("late", "error");

  EXPECT_EQ(testsupport::ReadFile(dir_.file("storage/logs/log_info_2024-05-01.txt")),
            "[2024-05-01 13:45:10] local.INFO: Processing policies...\n");
  EXPECT_EQ(testsupport::ReadFile(dir_.file("storage/logs/log_debug_2024-05-01.txt")),
            "[2024-05-01 13:45:10] local.DEBUG: trace\n");
  EXPECT_EQ(testsupport::ReadFile(dir_.file("storage/logs/log_error_2024-05-02.txt")),
            "[2024-05-02 00:45:10] local.ERROR: late\n");
  ASSERT_EQ(variables::LogStack.size(), 3u);  // debug stays out of the stack
  EXPECT_EQ(variables::LogStack[0].Severity, 1);
  EXPECT_EQ(variables::LogStack[1].Severity, 2);
  EXPECT_EQ(variables::LogStack[2].Severity, 3);
  EXPECT_EQ(variables::LogStack[2].Date, "2024-05-02 00:45:10");
}

TEST_F(LogsTest, AddLogOncePerMessageAndLevel) {
  AddLog("unmapped X", "warning");
  AddLog("unmapped X", "warning");
  AddLog("unmapped X", "info");
  MakeLog("seen", "warning");
  AddLog("seen", "warning");
  // The repeated warning counts once, the same text as info counts again, and MakeLog's entry
  // makes the last AddLog a duplicate.
  ASSERT_EQ(variables::LogStack.size(), 3u);
  // AddLog writes no file: only the MakeLog line is there.
  EXPECT_EQ(testsupport::ReadFile(dir_.file("storage/logs/log_warning_2024-05-01.txt")),
            "[2024-05-01 13:45:10] local.WARNING: seen\n");
}

// The duplicate check must follow the stack through clears and entries added by MakeLog, at any length.
TEST_F(LogsTest, AddLogStaysOncePerMessageOverLongAndClearedStacks) {
  for (int i = 0; i < 3000; ++i) AddLog("job " + std::to_string(i % 1000) + " has no policy", "warning");
  ASSERT_EQ(variables::LogStack.size(), 1000u);
  EXPECT_EQ(variables::LogStack.back().Message, "job 999 has no policy");

  variables::LogStack.clear();  // as a new run does
  AddLog("job 5 has no policy", "warning");
  ASSERT_EQ(variables::LogStack.size(), 1u) << "an entry of the cleared stack still counted as seen";

  // Refilled past its old length behind the check's back, then checked again.
  variables::LogStack.clear();
  // The index holds one entry by now, so the stack's length does not reveal the clear; the
  // differing first hash forces the rebuild.
  for (int i = 0; i < 1200; ++i) variables::LogStack.push_back({"", 2, "other " + std::to_string(i)});
  AddLog("other 7", "warning");
  AddLog("other 7", "error");
  MakeLog("made", "warning");
  AddLog("made", "warning");
  // 1200 pushed, plus "other 7" as an error and "made" once; the two repeated warnings add
  // nothing.
  EXPECT_EQ(variables::LogStack.size(), 1202u);
}

TEST_F(LogsTest, SpinnerFollowsInfoWarningAndFailsOnError) {
  RecordingFeedback fb;
  variables::LoadingFeedback = &fb;
  MakeLog("step one", "info");
  MakeLog("careful", "warning");
  MakeLog("quiet", "debug");
  MakeLog("broken", "error");
  EXPECT_EQ(fb.texts, (std::vector<std::string>{"step one", "careful"}));
  EXPECT_EQ(fb.failures, (std::vector<std::string>{"broken"}));
}

TEST_F(LogsTest, RemoveLogToleratesMissingFile) {
  MakeLog("x", "info");
  // The clock stands still, so RemoveLog builds the same dated path that MakeLog wrote.
  RemoveLog("info");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("storage/logs/log_info_2024-05-01.txt")));
  RemoveLog("info");  // already gone: another agent process may have removed it
  SUCCEED();
}

TEST_F(LogsTest, FatalStopsWithDatedMessage) {
  // The unknown level stops MakeLog before it makes the folder, and in a child process, so
  // storage/logs can still be written as a plain file below.
  EXPECT_EXIT(MakeLog("x", "verbose"), ::testing::ExitedWithCode(1),
              "^2024/05/01 13:45:10 failed to get log config: verbose\n");
  // A log folder that is a file cannot hold the daily file.
  dir_.write("storage/logs", "not a folder");
  EXPECT_EXIT(MakeLog("x", "info"), ::testing::ExitedWithCode(1), "failed opening file: ");
}

TEST(JoinPath, Cases) {
  EXPECT_EQ(JoinPath("", "storage/logs"), "storage/logs");
  EXPECT_EQ(JoinPath("/x", "settings.ini"), "/x/settings.ini");
  // The slashes on both sides of the joint are dropped and one is put back; a lone "/" is kept and
  // gets no second one.
  EXPECT_EQ(JoinPath("/x/", "/a"), "/x/a");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
}
