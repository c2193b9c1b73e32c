// A lock with one holder whose guard is an owned value that may move to another thread and give
// the lock back there, which a std::mutex does not allow: an operation takes it on one worker,
// hands its blocking step to another, and releases it wherever the step ends. T is the value the
// lock guards (nothing by default).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <utility>
#include <variant>

namespace kivo::base {

template <class T = std::monostate>
class HandoffLock {
  struct State {
    std::binary_semaphore semaphore{1};
    T value{};
  };

 public:
  // Holds the lock until it is released or destroyed, on whichever thread that happens. It
  // shares the lock's state, so the lock outlives every guard.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::exchange(other.state_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return state_->value; }
    T* operator->() const { return &state_->value; }
    bool holds() const noexcept { return state_ != nullptr; }

    // Gives the lock back now. Idempotent.
    void release() noexcept {
      if (state_) std::exchange(state_, nullptr)->semaphore.release();
    }

   private:
    friend class HandoffLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  HandoffLock() : state_(std::make_shared<State>()) {}
  HandoffLock(const HandoffLock&) = delete;
  HandoffLock& operator=(const HandoffLock&) = delete;

  // Waits for the lock.
  Guard lock() const {
    state_->semaphore.acquire();
    return Guard(state_);
  }

  std::optional<Guard> try_lock() const {
    if (!state_->semaphore.try_acquire()) return std::nullopt;
    return Guard(state_);
  }

  template <class Rep, class Period>
  std::optional<Guard> try_lock_for(std::chrono::duration<Rep, Period> period) const {
    if (!state_->semaphore.try_acquire_for(period)) return std::nullopt;
    return Guard(state_);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::base
