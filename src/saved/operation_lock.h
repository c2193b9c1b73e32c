// A lock with one holder whose guard may move between threads: a saved-machine operation holds it
// across its service calls while its steps run on different workers, which a std::mutex does
// not allow. The background loop only tries it and skips its pass when it is taken.
#pragma once

#include <optional>
#include <semaphore>
#include <utility>

namespace kivo::saved {

class OperationLock {
 public:
  // Releases the lock when it goes out of scope, on whichever thread that happens.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    friend class OperationLock;
    explicit Guard(OperationLock& lock) noexcept : lock_(&lock) {}
    void release() noexcept {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->semaphore_.release();
    }

    OperationLock* lock_;
  };

  OperationLock() = default;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

  // Waits until the lock is free and takes it.
  Guard acquire() {
    semaphore_.acquire();
    return Guard(*this);
  }

  // Takes the lock when it is free; nothing when another holds it.
  std::optional<Guard> try_acquire() {
    if (!semaphore_.try_acquire()) return std::nullopt;
    return Guard(*this);
  }

 private:
  std::binary_semaphore semaphore_{1};
};

}  // namespace kivo::saved
