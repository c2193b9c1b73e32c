// The pairing state's locks. SessionLock guards the current session for the whole of a session,
// tunnel or USB operation, network requests and blocking steps included; its guard is an owned
// value that may move to another thread (a worker that runs the blocking step) and give the lock
// back there, which a std::mutex does not allow. Guarded is the short blocking mutex for the small
// fields beside it, taken alone or inside the session lock and never across a wait.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <utility>

namespace kivo::pairing {

template <class T>
class SessionLock {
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
    friend class SessionLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  SessionLock() : state_(std::make_shared<State>()) {}
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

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

template <class T>
class Guarded {
 public:
  // Runs f with the value while the mutex is held and returns what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kivo::pairing
