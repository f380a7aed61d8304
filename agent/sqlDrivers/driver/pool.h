#pragma once
// A small connection pool for the drivers: idle connections are reused (newest first) until they reach their
// lifetime; at most maxOpen are open at once (a caller waits for one to come back).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/error.h"
#include "utils/times.h"

namespace sqlDrivers {

struct PoolLimits {
  int maxIdle = 2;
  int maxOpen = 0;              // 0: no limit
  int64_t maxLifetimeSeconds = 0;  // 0: kept for ever
};

template <typename Conn>
class Pool : public std::enable_shared_from_this<Pool<Conn>> {
 public:
  using Opener = std::function<utils::Result<std::unique_ptr<Conn>>()>;
  // Tells whether an idle connection can still be used (for example, not broken by the server).
  using Checker = std::function<bool(Conn&)>;

  static std::shared_ptr<Pool> Make(Opener open, PoolLimits limits, Checker usable = {}) {
    return std::shared_ptr<Pool>(new Pool(std::move(open), limits, std::move(usable)));
  }

  // A borrowed connection; goes back to the pool when destroyed unless marked broken.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept { *this = std::move(o); }
    Lease& operator=(Lease&& o) noexcept {
      if (this != &o) {
        Release();
        pool_ = std::move(o.pool_);
        conn_ = std::move(o.conn_);
        created_ = o.created_;
        broken_ = o.broken_;
      }
      return *this;
    }
    ~Lease() { Release(); }
    Conn* operator->() const { return conn_.get(); }
    Conn& operator*() const { return *conn_; }
    explicit operator bool() const { return conn_ != nullptr; }
    void MarkBroken() { broken_ = true; }
    void Release() {
      if (pool_ && conn_) pool_->Put(std::move(conn_), created_, broken_);
      pool_.reset();
      conn_.reset();
    }

   private:
    friend class Pool;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conn> conn_;
    int64_t created_ = 0;
    bool broken_ = false;
  };

  utils::Result<Lease> Acquire() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (!idle_.empty()) {
        Idle it = std::move(idle_.back());
        idle_.pop_back();
        if (Expired(it.created) || (usable_ && !usable_(*it.conn))) {
          --open_;
          continue;
        }
        return MakeLease(std::move(it.conn), it.created);
      }
      if (limits_.maxOpen <= 0 || open_ < limits_.maxOpen) break;
      cv_.wait(lock);
    }
    ++open_;
    lock.unlock();
    auto conn = open_fn_();
    if (!conn) {
      std::lock_guard g(mu_);
      --open_;
      cv_.notify_one();
      return std::unexpected(conn.error());
    }
    return MakeLease(std::move(*conn), utils::Now());
  }

  int OpenCount() const { std::lock_guard g(mu_); return open_; }
  int IdleCount() const { std::lock_guard g(mu_); return static_cast<int>(idle_.size()); }
  const PoolLimits& limits() const { return limits_; }

 private:
  struct Idle {
    std::unique_ptr<Conn> conn;
    int64_t created;
  };
  Pool(Opener open, PoolLimits limits, Checker usable)
      : open_fn_(std::move(open)), limits_(limits), usable_(std::move(usable)) {}

  bool Expired(int64_t created) const {
    return limits_.maxLifetimeSeconds > 0 && utils::Now() - created >= limits_.maxLifetimeSeconds;
  }
  Lease MakeLease(std::unique_ptr<Conn> c, int64_t created) {
    Lease l;
    l.pool_ = this->shared_from_this();
    l.conn_ = std::move(c);
    l.created_ = created;
    return l;
  }
  void Put(std::unique_ptr<Conn> c, int64_t created, bool broken) {
    std::unique_ptr<Conn> drop;  // closed outside the lock
    {
      std::lock_guard g(mu_);
      if (broken || Expired(created) || static_cast<int>(idle_.size()) >= limits_.maxIdle) {
        --open_;
        drop = std::move(c);
      } else {
        idle_.push_back({std::move(c), created});
      }
    }
    cv_.notify_one();
  }

  Opener open_fn_;
  PoolLimits limits_;
  Checker usable_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Idle> idle_;
  int open_ = 0;
};

}  // namespace sqlDrivers
