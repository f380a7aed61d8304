#include "utils/pool.h"

#include "utils/logs.h"

namespace utils {

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity)
    : queue_(queueCapacity ? queueCapacity : (workers ? workers : 1) * 4) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() {
  queue_.Close();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<Status()> task) {
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  if (!queue_.Push(std::move(task))) {
    std::lock_guard lk(mu_);
    --pending_;
    idle_.notify_all();
  }
}

void WorkerPool::Loop() {
  while (auto task = queue_.Pop()) {
    bool skip;
    {
      std::lock_guard lk(mu_);
      skip = firstError_.has_value();
    }
    Status st = Ok();
    if (!skip) {
      try {
        st = (*task)();
      } catch (const std::exception& e) {
        st = Failf("worker task failed: {}", e.what());
      }
    }
    std::lock_guard lk(mu_);
    if (!st && !firstError_) firstError_ = st.error();
    if (--pending_ == 0) idle_.notify_all();
  }
}

void AddWarningLog(const std::string& message) { AddLog(message, "warning"); }

Status WorkerPool::Wait() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return pending_ == 0; });
  if (firstError_) {
    Error e = std::move(*firstError_);
    firstError_.reset();
    return Fail(std::move(e));
  }
  return Ok();
}

}  // namespace utils
