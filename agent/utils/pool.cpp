#include "utils/pool.h"

#include "utils/logs.h"

namespace utils {

namespace {
size_t QueueCapacity(size_t workers, size_t queueCapacity) {
  return queueCapacity ? queueCapacity : (workers ? workers : 1) * 4;
}
}  // namespace

// The submitter, blocked on a full queue, is woken when half of it has been taken, not at every task.
WorkerPool::WorkerPool(size_t workers, size_t queueCapacity)
    : queue_(QueueCapacity(workers, queueCapacity), QueueCapacity(workers, queueCapacity) / 2) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() {
  queue_.Close();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<Status()> task) {
  pending_.fetch_add(1, std::memory_order_relaxed);
  if (!queue_.Push(std::move(task))) TaskEnded();
}

void WorkerPool::TaskEnded() {
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::lock_guard lk(mu_);  // a waiter between its check and its wait cannot miss this
  idle_.notify_all();
}

void WorkerPool::Loop() {
  while (auto task = queue_.Pop()) {
    Status st = Ok();
    if (!failed_.load(std::memory_order_acquire)) {
      try {
        st = (*task)();
      } catch (const std::exception& e) {
        st = Failf("worker task failed: {}", e.what());
      }
    }
    if (!st) {
      std::lock_guard lk(mu_);
      if (!firstError_) firstError_ = st.error();
      failed_.store(true, std::memory_order_release);
    }
    task.reset();  // the task's captures go before it counts as ended
    TaskEnded();
  }
}

void AddWarningLog(const std::string& message) { AddLog(message, "warning"); }

Status WorkerPool::Wait() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return pending_.load(std::memory_order_acquire) == 0; });
  if (firstError_) {
    Error e = std::move(*firstError_);
    firstError_.reset();
    failed_.store(false, std::memory_order_release);
    return Fail(std::move(e));
  }
  return Ok();
}

}  // namespace utils
