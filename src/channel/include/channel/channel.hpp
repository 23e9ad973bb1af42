// Unbounded first-in, first-out channel between threads.
//
// Any number of senders (Sender is copyable), one receiver. The channel is
// closed for the receiver once every Sender is gone and every value sent has
// been received. A send fails once the Receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace channel {

struct Timeout {};
struct Closed {};

// Result of Receiver::recv_until: a value, the time ran out, or closed and drained.
template <class T>
using RecvResult = std::variant<T, Timeout, Closed>;

namespace detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool receiver_waiting = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the value is dropped) or this sender was reset.
  bool send(T value) {
    if (!shared_) return false;
    bool wake = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
      wake = shared_->receiver_waiting;
    }
    // Waking only a waiting receiver keeps a fast producer off the futex.
    if (wake) shared_->ready.notify_one();
    return true;
  }

  // Drops this sender early; the last one to go closes the channel.
  void reset() noexcept {
    if (!shared_) return;
    bool wake = false;
    {
      std::lock_guard lock(shared_->mutex);
      wake = --shared_->senders == 0 && shared_->receiver_waiting;
    }
    if (wake) shared_->ready.notify_one();
    shared_.reset();
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept
      : shared_(std::move(other.shared_)), local_(std::move(other.local_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      shared_ = std::move(other.shared_);
      local_ = std::move(other.local_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Blocks for the next value; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    if (local_.empty() && refill(Wait::forever, {}) != Refill::got) return std::nullopt;
    return pop();
  }

  // Like recv, but gives up at `deadline`. A value already waiting is returned
  // even when the deadline has passed.
  RecvResult<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (local_.empty()) {
      switch (refill(Wait::until, deadline)) {
        case Refill::got: break;
        case Refill::timeout: return Timeout{};
        case Refill::closed: return Closed{};
      }
    }
    return RecvResult<T>(std::in_place_index<0>, pop());
  }

  // Nonblocking: a waiting value, or nothing (empty or closed).
  std::optional<T> try_recv() {
    if (local_.empty() && refill(Wait::no, {}) != Refill::got) return std::nullopt;
    return pop();
  }

  // Drops the receiving end: later sends fail and queued values are freed.
  void reset() noexcept {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
    local_.clear();
    shared_.reset();
  }

 private:
  T pop() {
    T value = std::move(local_.front());
    local_.pop_front();
    return value;
  }

  enum class Wait { no, until, forever };
  enum class Refill { got, timeout, closed };

  // Moves everything queued into local_ in one go, so the lock is taken once
  // per batch rather than once per value.
  Refill refill(Wait wait, std::chrono::steady_clock::time_point deadline) {
    if (!shared_) return Refill::closed;
    std::unique_lock lock(shared_->mutex);
    while (shared_->queue.empty()) {
      if (shared_->senders == 0) return Refill::closed;
      if (wait == Wait::no) return Refill::timeout;
      shared_->receiver_waiting = true;
      if (wait == Wait::until) {
        const auto status = shared_->ready.wait_until(lock, deadline);
        shared_->receiver_waiting = false;
        if (status == std::cv_status::timeout && shared_->queue.empty()) {
          return shared_->senders == 0 ? Refill::closed : Refill::timeout;
        }
      } else {
        shared_->ready.wait(lock);
        shared_->receiver_waiting = false;
      }
    }
    local_.swap(shared_->queue);
    return Refill::got;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  std::deque<T> local_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace channel
