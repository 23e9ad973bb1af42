#pragma once
// A mutex around a value that remembers when a holder left by an exception, so that later holders can tell the
// value may be half-updated. std::mutex has no such notion.
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace locks {

// Thrown where a poisoned lock is an unrecoverable internal error of the thread that meets it.
struct PoisonedError : std::runtime_error {
  PoisonedError() : std::runtime_error("lock poisoned by an earlier failure") {}
};

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Mutex;
    explicit Guard(Mutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Empty when the lock is poisoned; the mutex is released again before returning.
  std::optional<Guard> try_lock_unpoisoned() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  // For the sites where a poisoned lock cannot be recovered from.
  Guard lock() {
    Guard guard(*this);
    if (poisoned_) throw PoisonedError();
    return guard;
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace locks
