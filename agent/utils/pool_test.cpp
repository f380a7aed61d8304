#include "utils/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "variables/variables.h"

namespace {

TEST(WorkerGroup, RunsEveryTaskAndKeepsTheChosenFailure) {
  for (auto keep : {utils::KeepFailure::First, utils::KeepFailure::Last}) {
    utils::WorkerGroup<int> group(1, keep);  // one worker: tasks end in order
    std::atomic<int> ran = 0;
    for (int i = 0; i < 6; ++i)
      group.Run([&, i](auto& sink) -> utils::Status {
        ++ran;
        if (i == 1 || i == 4) return utils::Failf("task {} failed", i);
        sink.Add(i);
        return utils::Ok();
      });
    auto [items, failure] = group.WaitAll();
    EXPECT_EQ(ran, 6);
    EXPECT_EQ(items, (std::vector<int>{0, 2, 3, 5}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), keep == utils::KeepFailure::First ? "task 1 failed" : "task 4 failed");
  }
}

TEST(WorkerGroup, BoundedWorkersAndGuardedWarnings) {
  variables::LogStack.clear();
  utils::WorkerGroup<int> group(4);
  std::atomic<int> inFlight = 0, most = 0;
  for (int i = 0; i < 40; ++i)
    group.Run([&, i](auto& sink) -> utils::Status {
      int now = ++inFlight;
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sink.Warn("value " + std::to_string(i % 5));
      sink.Add(i);
      --inFlight;
      return utils::Ok();
    });
  auto items = group.Wait();
  ASSERT_TRUE(items);
  EXPECT_EQ(std::set<int>(items->begin(), items->end()).size(), 40u);
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(variables::LogStack.size(), 5u);  // one entry per distinct message
  variables::LogStack.clear();

  // The group is reusable after Wait; a thrown exception is a failure, not a crash.
  group.Run([](auto&) -> utils::Status { throw std::runtime_error("boom"); });
  auto failed = group.Wait();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("boom"), std::string::npos);
}

// Senders and receivers that block on a small queue: every item arrives once, and Close wakes both sides; also
// where blocked senders are woken only once the queue is down to a low mark (several senders, none left asleep).
TEST(BoundedQueue, BlockedSidesAreWokenAndNothingIsLost) {
  struct Mode {
    size_t capacity;
    std::optional<size_t> wakeSendersAt;
  } modes[] = {{2, std::nullopt}, {8, 4}, {8, 0}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.capacity * 100 + m.wakeSendersAt.value_or(99));
    auto owned = m.wakeSendersAt ? std::make_unique<utils::BoundedQueue<int>>(m.capacity, *m.wakeSendersAt)
                                 : std::make_unique<utils::BoundedQueue<int>>(m.capacity);
    auto& q = *owned;
    constexpr int kPerSender = 2000, kSenders = 3, kReceivers = 4;
    std::vector<std::atomic<int>> seen(kPerSender * kSenders);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r)
      threads.emplace_back([&, r] {
        bool timedOut = false;
        for (;;) {
          // Half the receivers use the timed pop, which must also see every wake-up.
          auto v = r % 2 ? q.PopFor(std::chrono::milliseconds(5), timedOut) : q.Pop();
          if (v) ++seen[static_cast<size_t>(*v)];
          else if (!timedOut) return;  // closed and drained
        }
      });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(q.Push(s * kPerSender + i));
      });
    for (auto& t : senders) t.join();
    // Receivers drain what is left; Close then ends every Pop.
    while (q.Size() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    q.Close();
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  }

  // A sender blocked on a full queue is released by Close and told the item was not taken.
  utils::BoundedQueue<int> full(1);
  ASSERT_TRUE(full.Push(1));
  std::atomic<int> result = -1;
  std::thread blocked([&] { result = full.Push(2) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most often the sender is waiting by now
  full.Close();
  blocked.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(full.TryPop(), std::optional<int>(1));  // what was queued before Close is still handed out
  EXPECT_EQ(full.TryPop(), std::nullopt);
}

}  // namespace
