#pragma once
// The console's idle timer: a task of its own that ends the process when the operator has done nothing for the
// idle time-out. The console feeds it through two bounded queues: activity signals (room for 100) sent by every
// screen change, and suspend (yes) / resume (no) requests (room for 1) around flows that run a connection. A
// sender waits while its queue is full.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "utils/pool.h"

namespace IdleState {

// What start-up passes to Start.
inline constexpr std::chrono::minutes kIdleTimeout{30};
// Written on standard output (followed by a line break) when the time-out passes.
inline constexpr std::string_view kIdleMessage = "\nTempo de inatividade excedido. Encerrando o programa.";

inline constexpr size_t kActivityCapacity = 100;
inline constexpr size_t kSuspendCapacity = 1;

struct Signal {};

// The timer with its two queues. The process has one (Default()); tests make their own.
class Timer {
 public:
  Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Senders; each waits while its queue is full.
  void Refresh();  // activity
  void Stop();     // suspend
  void Resume();   // resume with a fresh countdown

  // The task's loop: returns true once idleTimeout has passed without activity while not suspended, false when
  // Close was called. Signals queued before it starts are taken when it starts.
  bool Run(std::chrono::steady_clock::duration idleTimeout);
  // Ends Run and lets blocked senders go (tests; the console's timer is never closed).
  void Close();

  size_t PendingActivity() const { return ActivityChan.Size(); }
  size_t PendingSuspend() const { return suspendChan.Size(); }

 private:
  void Ring();
  utils::BoundedQueue<Signal> ActivityChan{kActivityCapacity};
  utils::BoundedQueue<bool> suspendChan{kSuspendCapacity};
  // The task sleeps on this until a sender has put something on either queue or the countdown ends.
  std::mutex mu_;
  std::condition_variable bell_;
  uint64_t rings_ = 0;
  bool closed_ = false;
};

// The process's timer, created before any task uses it and never destroyed.
Timer& Default();

// The task's body: runs Default() and, on expiry, writes kIdleMessage and a line break and ends the process with
// exit code 0. Never returns.
[[noreturn]] void Start(std::chrono::steady_clock::duration idleTimeout);
// Starts Start(idleTimeout) on a detached thread of its own.
void Launch(std::chrono::steady_clock::duration idleTimeout);

void Stop();     // Default().Stop()
void Resume();   // Default().Resume()
void Refresh();  // Default().Refresh()

}  // namespace IdleState
