#pragma once
// The service's periodic ticker and stop signal. The ticker has no thread of its own: the worker asks it when
// the next tick is due. Like a channel of one slot it keeps at most one tick that fell due while the worker was
// busy and drops the rest, so a long updater run leaves at most one run owed.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace service {

using SteadyClock = std::chrono::steady_clock;

class Ticker {
 public:
  // The first tick falls due one full period after start.
  Ticker(SteadyClock::duration period, SteadyClock::time_point start);

  // When the next tick falls due; time_point::max() once stopped.
  SteadyClock::time_point Next() const;
  // Takes the tick due at now, if any; the one after it falls on the first period boundary later than now.
  bool Take(SteadyClock::time_point now);
  void Stop();

 private:
  mutable std::mutex mu_;
  SteadyClock::duration period_;
  SteadyClock::time_point next_;
  bool stopped_ = false;
};

// Closed once by the main thread; the worker waits on it between runs.
class StopSignal {
 public:
  void Close();
  // True when closed, at once or before deadline; false when the deadline passed first.
  bool WaitUntil(SteadyClock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace service
