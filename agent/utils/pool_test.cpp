#include "utils/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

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

}  // namespace
