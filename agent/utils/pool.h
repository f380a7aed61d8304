#pragma once
// The one worker pool: a fixed number of threads over a bounded queue. Tasks return a Status; the first failure
// is kept and returned by Wait(); nothing is thrown across threads. Every pool joins before it is destroyed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "utils/error.h"

namespace utils {

// A queue that blocks its sender when full and its receiver when empty.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : cap_(capacity ? capacity : 1) {}
  // Returns false when the queue was closed.
  bool Push(T v) {
    std::unique_lock lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }
  // Empty optional once closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lk(mu_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return TakeLocked();
  }
  template <typename Rep, typename Period>
  std::optional<T> PopFor(std::chrono::duration<Rep, Period> d, bool& timedOut) {
    std::unique_lock lk(mu_);
    timedOut = !notEmpty_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
    if (timedOut) return std::nullopt;
    return TakeLocked();
  }
  std::optional<T> TryPop() {
    std::lock_guard lk(mu_);
    return TakeLocked();
  }
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  std::optional<T> TakeLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }
  size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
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
  BoundedQueue<std::function<Status()>> queue_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable idle_;
  size_t pending_ = 0;
  std::optional<Error> firstError_;
};

}  // namespace utils
