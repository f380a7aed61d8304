/*
 * Ends the process after a stretch without operator activity. Senders push onto one of two queues
 * and then ring a bell, a counter under mu_ paired with a condition variable. Run, on the timer's
 * own thread, empties the queues, moves its deadline and sleeps until the next ring or the expiry,
 * on which Start prints the message and exits.
 */
#include "IdleState/IdleState.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace IdleState {

Timer::Timer() = default;

void Timer::Ring() {
  {
    std::lock_guard lk(mu_);
    ++rings_;
  }
  bell_.notify_all();
}

void Timer::Refresh() {
  if (ActivityChan.Push(Signal{})) Ring();
}

void Timer::Stop() {
  if (suspendChan.Push(true)) Ring();
}

void Timer::Resume() {
  if (suspendChan.Push(false)) Ring();
}

void Timer::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  bell_.notify_all();
  ActivityChan.Close();
  suspendChan.Close();
}

bool Timer::Run(std::chrono::steady_clock::duration idleTimeout) {
  using Clock = std::chrono::steady_clock;
  bool suspended = false;
  Clock::time_point deadline = Clock::now() + idleTimeout;
  while (true) {
    uint64_t seen;
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      // Read before the queues are polled: a push that lands after an empty TryPop raises rings_
      // past seen, so the wait below returns at once instead of missing it.
      seen = rings_;
    }
    if (auto v = suspendChan.TryPop()) {
      suspended = *v;
      // Suspending drops the countdown (and an expiry not yet taken); resuming starts it afresh.
      if (!suspended) deadline = Clock::now() + idleTimeout;
      continue;
    }
    // Activity is taken even while suspended, without touching the deadline, so the queue does not
    // fill up and block its senders.
    if (ActivityChan.TryPop()) {
      if (!suspended) deadline = Clock::now() + idleTimeout;
      continue;
    }
    if (!suspended && Clock::now() >= deadline) return true;
    std::unique_lock lk(mu_);
    auto woken = [&] { return closed_ || rings_ != seen; };
    if (suspended) bell_.wait(lk, woken);
    else bell_.wait_until(lk, deadline, woken);
  }
}

Timer& Default() {
  static Timer* timer = new Timer;  // never destroyed: the process may end from the timer's own thread
  return *timer;
}

void Start(std::chrono::steady_clock::duration idleTimeout) {
  Timer& timer = Default();
  if (!timer.Run(idleTimeout)) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(24));  // closed: nothing more to watch
  }
  std::string line = std::string(kIdleMessage) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

void Launch(std::chrono::steady_clock::duration idleTimeout) {
  std::thread([idleTimeout] { Start(idleTimeout); }).detach();
}

void Stop() { Default().Stop(); }
void Resume() { Default().Resume(); }
void Refresh() { Default().Refresh(); }

}  // namespace IdleState
