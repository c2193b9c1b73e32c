// The pairing state's locks. SessionLock guards the current session for the whole of a session,
// tunnel or USB operation, network requests and blocking steps included; its guard is an owned
// value that may move to another thread (a worker that runs the blocking step) and give the lock
// back there, which a std::mutex does not allow. Guarded is the short blocking mutex for the small
// fields beside it, taken alone or inside the session lock and never across a wait.
#pragma once

#include <mutex>
#include <utility>

#include "base/handoff_lock.h"

namespace kivo::pairing {

// The session lock is the program's hand-off lock guarding the optional current session.
template <class T>
using SessionLock = base::HandoffLock<T>;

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
