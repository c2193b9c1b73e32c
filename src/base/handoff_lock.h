// A lock with one holder whose guard is an owned value that may move to another thread and give
// the lock back there, which a std::mutex does not allow: an operation takes it on one worker,
// hands its blocking step to another, and releases it wherever the step ends. T is the value the
// lock guards (nothing by default).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kivo::base {

template <class T = std::monostate>
class HandoffLock {
  // Held or free, behind a mutex: the binary semaphore of g++ 12's library can miss a release
  // and leave a waiter asleep while nobody holds the lock.
  struct State {
    std::mutex mutex;
    std::condition_variable freed;
    bool held = false;
    T value{};

    void acquire() {
      std::unique_lock lock(mutex);
      freed.wait(lock, [this] { return !held; });
      held = true;
    }
    bool try_acquire() {
      std::lock_guard lock(mutex);
      return !std::exchange(held, true);
    }
    template <class Rep, class Period>
    bool try_acquire_for(std::chrono::duration<Rep, Period> period) {
      std::unique_lock lock(mutex);
      if (!freed.wait_for(lock, period, [this] { return !held; })) return false;
      held = true;
      return true;
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        held = false;
      }
      freed.notify_one();
    }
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
      if (state_) std::exchange(state_, nullptr)->release();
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
    state_->acquire();
    return Guard(state_);
  }

  std::optional<Guard> try_lock() const {
    if (!state_->try_acquire()) return std::nullopt;
    return Guard(state_);
  }

  template <class Rep, class Period>
  std::optional<Guard> try_lock_for(std::chrono::duration<Rep, Period> period) const {
    if (!state_->try_acquire_for(period)) return std::nullopt;
    return Guard(state_);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::base
