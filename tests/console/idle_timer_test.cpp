#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "IdleState/IdleState.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The task on a thread of its own, as the console runs it; closed at the end so nothing outlives the test.
struct Task {
  IdleState::Timer timer;
  std::future<bool> expired;
  Clock::time_point ended;

  void Start(Clock::duration timeout) {
    expired = std::async(std::launch::async, [this, timeout] {
      bool r = timer.Run(timeout);
      ended = Clock::now();
      return r;
    });
  }
  bool Expires(std::chrono::milliseconds within) {
    return expired.wait_for(within) == std::future_status::ready && expired.get();
  }
  bool StillRunning(std::chrono::milliseconds after) {
    return expired.wait_for(after) == std::future_status::timeout;
  }
  ~Task() { timer.Close(); }
};

template <typename F>
bool Finishes(std::future<F>& f, std::chrono::milliseconds within) {
  return f.wait_for(within) == std::future_status::ready;
}

TEST(IdleTimer, ExpiresAfterTheTimeout) {
  Task t;
  auto started = Clock::now();
  t.Start(50ms);
  ASSERT_TRUE(t.Expires(5s));
  EXPECT_GE(t.ended - started, 50ms);
}

TEST(IdleTimer, ActivityRestartsTheFullCountdown) {
  Task t;
  t.Start(150ms);
  Clock::time_point last;
  for (auto until = Clock::now() + 400ms; Clock::now() < until;) {
    last = Clock::now();  // before the signal: the task may re-arm before Refresh returns
    t.timer.Refresh();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(t.StillRunning(0ms));
  ASSERT_TRUE(t.Expires(5s));
  EXPECT_GE(t.ended - last, 150ms);
}

TEST(IdleTimer, SuspendedNeverExpiresAndIgnoresActivity) {
  Task t;
  t.Start(50ms);
  t.timer.Stop();
  for (int i = 0; i < 20; ++i) {
    t.timer.Refresh();  // ignored while suspended: must not re-arm the countdown
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(t.StillRunning(100ms));
  auto resumed = Clock::now();
  t.timer.Resume();
  ASSERT_TRUE(t.Expires(5s));
  EXPECT_GE(t.ended - resumed, 50ms);  // a fresh countdown, not what was left before the suspension
}

TEST(IdleTimer, SuspendAndResumeAgain) {
  Task t;
  t.Start(60ms);
  t.timer.Stop();
  t.timer.Resume();
  t.timer.Stop();  // waits until the task took the resume: the queue holds one request
  ASSERT_TRUE(t.StillRunning(200ms));
  t.timer.Resume();
  ASSERT_TRUE(t.Expires(5s));
}

TEST(IdleTimer, SignalsSentBeforeTheTaskStartsWait) {
  Task t;
  std::future<void> hundred, extra, secondRequest;
  struct CloseFirst {  // lets blocked senders go before their futures are waited for
    IdleState::Timer& timer;
    ~CloseFirst() { timer.Close(); }
  } closeFirst{t.timer};
  // A hundred activity signals fit without the task; the next one waits for room.
  hundred = std::async(std::launch::async, [&] {
    for (size_t i = 0; i < IdleState::kActivityCapacity; ++i) t.timer.Refresh();
  });
  ASSERT_TRUE(Finishes(hundred, 5s));
  EXPECT_EQ(t.timer.PendingActivity(), IdleState::kActivityCapacity);
  extra = std::async(std::launch::async, [&] { t.timer.Refresh(); });
  EXPECT_FALSE(Finishes(extra, 50ms));

  // One suspend request fits; a second waits too.
  t.timer.Stop();
  secondRequest = std::async(std::launch::async, [&] { t.timer.Resume(); });
  EXPECT_FALSE(Finishes(secondRequest, 50ms));

  t.Start(10s);
  EXPECT_TRUE(Finishes(extra, 5s));
  EXPECT_TRUE(Finishes(secondRequest, 5s));
  for (int i = 0; i < 500 && (t.timer.PendingActivity() || t.timer.PendingSuspend()); ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(t.timer.PendingActivity(), 0u);
  EXPECT_EQ(t.timer.PendingSuspend(), 0u);
}

TEST(IdleTimer, CloseEndsTheTaskWithoutExpiry) {
  Task t;
  t.Start(10s);
  t.timer.Close();
  ASSERT_TRUE(Finishes(t.expired, 5s));
  EXPECT_FALSE(t.expired.get());
}

}  // namespace
