/*
 * Drives Ticker with made-up times, so no test sleeps through a period: a table of steps goes
 * through Take and Next on one ticker per case, and a stopped ticker is asked for both. StopSignal
 * is tested with a real second thread.
 */
#include "service/ticker.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using service::SteadyClock;
using service::Ticker;

namespace {

constexpr auto kPeriod = std::chrono::seconds(10);

struct Step {
  int at;        // seconds after start
  bool tick;     // whether a tick is taken there
  int nextAt;    // when the next tick falls due afterwards
};

struct TickerCase {
  const char* name;
  std::vector<Step> steps;
};

}  // namespace

// The steps of a case share one ticker, so each result depends on the takes before it. Taking at
// 35 with 20 due adds two periods and gives 40; a second take at 35 then finds nothing due.
TEST(Ticker, KeepsAtMostOnePendingTick) {
  const std::vector<TickerCase> cases = {
      {"nothing before the first full period", {{0, false, 10}, {9, false, 10}, {10, true, 20}, {19, false, 20}}},
      {"one tick per period when the worker keeps up", {{10, true, 20}, {20, true, 30}, {31, true, 40}}},
      {"a run over two periods owes exactly one run", {{10, true, 20}, {35, true, 40}, {35, false, 40}, {40, true, 50}}},
      {"a late take on a boundary drops that boundary's tick", {{10, true, 20}, {30, true, 40}, {39, false, 40}}},
      {"a very long run still owes one", {{10, true, 20}, {1005, true, 1010}, {1006, false, 1010}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = SteadyClock::now();
    Ticker t(kPeriod, start);
    EXPECT_EQ(t.Next(), start + kPeriod);
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.at);
      EXPECT_EQ(t.Take(start + std::chrono::seconds(s.at)), s.tick);
      EXPECT_EQ(t.Next(), start + std::chrono::seconds(s.nextAt));
    }
  }
}

TEST(Ticker, StoppedGivesNoMoreTicks) {
  const auto start = SteadyClock::now();
  Ticker t(kPeriod, start);
  t.Stop();
  EXPECT_FALSE(t.Take(start + std::chrono::seconds(25)));
  EXPECT_EQ(t.Next(), SteadyClock::time_point::max());
}

TEST(StopSignal, WakesAWaiterBlockedWithoutDeadline) {
  service::StopSignal stop;
  EXPECT_FALSE(stop.WaitUntil(SteadyClock::now()));  // a deadline already passed
  // The closer may run before or after the wait below begins; the flag stays set, so the wait
  // returns true either way.
  std::thread closer([&] { stop.Close(); });
  EXPECT_TRUE(stop.WaitUntil(SteadyClock::time_point::max()));
  closer.join();
  EXPECT_TRUE(stop.WaitUntil(SteadyClock::now()));  // stays closed
}
