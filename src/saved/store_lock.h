// The store lock: a blocking mutex with a broken mark. A holder that leaves by an exception
// marks it broken, and from then on every store operation fails, because the entries in memory
// may be half changed and must not be used again.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace kivo::saved {

class StoreLock {
 public:
  // Holds the mutex; broken() tells whether the store may be used.
  class Guard {
   public:
    explicit Guard(StoreLock& lock)
        : lock_(lock), hold_(lock.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) lock_.broken_.store(true);
    }

    bool broken() const { return lock_.broken_.load(); }

   private:
    StoreLock& lock_;
    std::lock_guard<std::mutex> hold_;
    int exceptions_;
  };

  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace kivo::saved
