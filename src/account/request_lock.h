// The account request lock: one account-service operation (sign-in, validation, pairing ticket,
// sign-out) holds it from before its first step until after its last, network requests
// included, so those operations run one at a time. It guards the cached kept sign-in, which is
// reachable only through a guard. Each operation runs on one worker from start to end, so the
// guard is released on the thread that took it.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "account/stored_session.h"

namespace kivo::account {

class AccountRequestLock {
 public:
  class Guard {
   public:
    // The cached kept sign-in; replacing or resetting it wipes the old token.
    std::optional<StoredSession>& stored() noexcept { return *stored_; }

   private:
    friend class AccountRequestLock;
    Guard(std::unique_lock<std::mutex> held, std::optional<StoredSession>& stored) noexcept
        : held_(std::move(held)), stored_(&stored) {}

    std::unique_lock<std::mutex> held_;
    std::optional<StoredSession>* stored_;
  };

  AccountRequestLock() = default;
  AccountRequestLock(const AccountRequestLock&) = delete;
  AccountRequestLock& operator=(const AccountRequestLock&) = delete;

  // Waits until the lock is free and takes it.
  Guard acquire() { return Guard(std::unique_lock(mutex_), stored_); }
  // Takes the lock when it is free; nothing when another operation holds it.
  std::optional<Guard> try_acquire() {
    std::unique_lock held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return Guard(std::move(held), stored_);
  }

 private:
  std::mutex mutex_;
  std::optional<StoredSession> stored_;
};

}  // namespace kivo::account
