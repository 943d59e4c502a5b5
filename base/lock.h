#pragma once
// A mutex that owns its data and, unlike std::mutex, remembers a holder that unwound with an
// exception: from then on every lock answers its poison text instead of handing out data
// that may be half-changed.
#include <exception>
#include <mutex>

#include "base/result.h"

namespace vardel {

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    void unlock() {
      lock_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // The guard, or `poison_text` when an earlier holder failed while holding the lock (the
  // lock is then released again at once).
  Result<Guard> lock(const char* poison_text = "lock poisoned") {
    Guard g(this);
    if (poisoned_) return error(poison_text);
    return Result<Guard>(std::move(g));
  }
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only while mutex_ is held
  T value_{};
};

}  // namespace vardel
