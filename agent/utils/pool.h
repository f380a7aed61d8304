#pragma once
// The one worker pool: a fixed number of threads over a bounded queue. Tasks return a Status; the first failure
// is kept and returned by Wait(); nothing is thrown across threads. Every pool joins before it is destroyed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace utils {

// A queue that blocks its sender when full and its receiver when empty. A side is woken only when it waits,
// and after the lock is let go, so a woken thread does not at once block on the lock it was woken for.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : cap_(capacity ? capacity : 1), wakeSendersAt_(cap_ - 1) {}
  // A blocked sender is woken only once the queue is down to wakeSendersAt items, so that it fills many slots per
  // wake-up. Only for receivers that keep taking while items are queued, such as a pool's workers: a blocked
  // sender may wait although a slot is free.
  BoundedQueue(size_t capacity, size_t wakeSendersAt)
      : cap_(capacity ? capacity : 1), wakeSendersAt_(std::min(wakeSendersAt, cap_ - 1)) {}
  // Returns false when the queue was closed.
  bool Push(T v) {
    bool wake;
    {
      std::unique_lock lk(mu_);
      if (!closed_ && q_.size() >= cap_) {
        ++sendersWaiting_;
        notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
        --sendersWaiting_;
      }
      if (closed_) return false;
      q_.push_back(std::move(v));
      wake = receiversWaiting_ > 0;
    }
    if (wake) notEmpty_.notify_one();
    return true;
  }
  // Empty optional once closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lk(mu_);
    if (!closed_ && q_.empty()) {
      ++receiversWaiting_;
      notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
      --receiversWaiting_;
    }
    return TakeLocked(lk);
  }
  template <typename Rep, typename Period>
  std::optional<T> PopFor(std::chrono::duration<Rep, Period> d, bool& timedOut) {
    std::unique_lock lk(mu_);
    timedOut = false;
    if (!closed_ && q_.empty()) {
      ++receiversWaiting_;
      timedOut = !notEmpty_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
      --receiversWaiting_;
    }
    if (timedOut) return std::nullopt;
    return TakeLocked(lk);
  }
  std::optional<T> TryPop() {
    std::unique_lock lk(mu_);
    return TakeLocked(lk);
  }
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  // Unlocks lk.
  std::optional<T> TakeLocked(std::unique_lock<std::mutex>& lk) {
    if (q_.empty()) return std::nullopt;
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    const bool wake = sendersWaiting_ > 0 && q_.size() <= wakeSendersAt_;
    lk.unlock();
    if (wake) notFull_.notify_one();
    return v;
  }
  size_t cap_, wakeSendersAt_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  size_t sendersWaiting_ = 0, receiversWaiting_ = 0;
  bool closed_ = false;
};

class WorkerPool {
 public:
  explicit WorkerPool(size_t workers, size_t queueCapacity = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Blocks while the queue is full. After a failure, tasks still queued are skipped.
  void Submit(std::function<Status()> task);
  // Waits for all submitted tasks; returns the first failure (and clears it).
  Status Wait();
  size_t Size() const { return threads_.size(); }

 private:
  void Loop();
  void TaskEnded();
  BoundedQueue<std::function<Status()>> queue_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::atomic<size_t> pending_ = 0;   // submitted and not yet ended; idle_ is told under mu_ when it reaches 0
  std::atomic<bool> failed_ = false;  // firstError_ is set: queued tasks are skipped
  std::optional<Error> firstError_;
};

// Which failure a worker group keeps when several tasks fail.
enum class KeepFailure { First, Last };

// A fixed group of workers that runs every task (a failure does not skip the others) and keeps one failure.
// Tasks hand their records and warnings to the group's sink, which takes the group's lock, so converters on
// workers need no lock of the caller's. The caller's own thread uses Locked() for the same lock (the log
// stack has none of its own).
//
//   utils::WorkerGroup<utils::JobSession> group(15, utils::KeepFailure::Last);
//   for (auto& job : page) group.Run([&, job](auto& sink) -> utils::Status {
//     auto s = convert(job); if (!s) return utils::Fail(s.error());
//     sink.Add(std::move(*s)); return utils::Ok(); });
//   auto sessions = group.Wait();   // every task ended; the records or the kept failure
template <typename T>
class WorkerGroup {
 public:
  class Sink {
   public:
    void Add(T v) {
      std::lock_guard lk(g_.mu_);
      g_.items_.push_back(std::move(v));
    }
    void AddAll(std::vector<T> vs) {
      std::lock_guard lk(g_.mu_);
      for (auto& v : vs) g_.items_.push_back(std::move(v));
    }
    void Warn(const std::string& message);  // AddLog at level warning, under the group's lock
    template <typename F>
    auto Locked(F&& f) {
      std::lock_guard lk(g_.mu_);
      return f();
    }

   private:
    friend class WorkerGroup;
    explicit Sink(WorkerGroup& g) : g_(g) {}
    WorkerGroup& g_;
  };

  explicit WorkerGroup(size_t workers, KeepFailure keep = KeepFailure::First)
      : keep_(keep), sink_(*this), pool_(workers) {}

  void Run(std::function<Status(Sink&)> task) {
    pool_.Submit([this, task = std::move(task)]() -> Status {
      Status st = Ok();
      try {
        st = task(sink_);
      } catch (const std::exception& e) {
        st = Failf("worker task failed: {}", e.what());
      }
      if (!st) {
        std::lock_guard lk(mu_);
        if (keep_ == KeepFailure::Last || !failure_) failure_ = st.error();
      }
      return Ok();
    });
  }

  template <typename F>
  auto Locked(F&& f) {
    std::lock_guard lk(mu_);
    return f();
  }
  Sink& sink() { return sink_; }

  // Waits for every task; the records in the order they were added, or the kept failure.
  Result<std::vector<T>> Wait() {
    (void)pool_.Wait();
    std::lock_guard lk(mu_);
    if (failure_) {
      Error e = std::move(*failure_);
      failure_.reset();
      items_.clear();
      return Fail(std::move(e));
    }
    return std::exchange(items_, {});
  }
  // Waits and also hands back what was collected when a task failed (some Parts keep it).
  std::pair<std::vector<T>, std::optional<Error>> WaitAll() {
    (void)pool_.Wait();
    std::lock_guard lk(mu_);
    std::optional<Error> e = std::exchange(failure_, std::nullopt);
    return {std::exchange(items_, {}), std::move(e)};
  }

 private:
  KeepFailure keep_;
  std::mutex mu_;
  std::vector<T> items_;
  std::optional<Error> failure_;
  Sink sink_;
  WorkerPool pool_;  // last: joins before the members above go away
};

void AddWarningLog(const std::string& message);

template <typename T>
void WorkerGroup<T>::Sink::Warn(const std::string& message) {
  std::lock_guard lk(g_.mu_);
  AddWarningLog(message);
}

}  // namespace utils
