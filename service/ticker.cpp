/*
 * Keeps the next due time under a mutex and moves it on only when a tick is taken; a separate
 * one-way flag with a condition variable wakes waiters.
 */
#include "service/ticker.h"

namespace service {

Ticker::Ticker(SteadyClock::duration period, SteadyClock::time_point start)
    : period_(period), next_(start + period) {}

SteadyClock::time_point Ticker::Next() const {
  std::lock_guard lk(mu_);
  return stopped_ ? SteadyClock::time_point::max() : next_;
}

bool Ticker::Take(SteadyClock::time_point now) {
  std::lock_guard lk(mu_);
  // With a 10 s period, next_ at 20 and now at 35, 15 / 10 + 1 = 2 periods are added, giving 40.
  if (stopped_ || now < next_) return false;
  // Every boundary up to now is dropped but the one being taken.
  next_ += period_ * ((now - next_) / period_ + 1);
  return true;
}

void Ticker::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
}

void StopSignal::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::WaitUntil(SteadyClock::time_point deadline) {
  std::unique_lock lk(mu_);
  // A library that converts the deadline to another clock could overflow on max(), so that value
  // takes the untimed wait.
  if (deadline == SteadyClock::time_point::max()) {
    cv_.wait(lk, [this] { return closed_; });
    return true;
  }
  return cv_.wait_until(lk, deadline, [this] { return closed_; });
}

}  // namespace service
