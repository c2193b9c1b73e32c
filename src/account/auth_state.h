// The technician's sign-in held in memory, and the gate every guarded technician command passes.
//
// AuthState has two parts:
//   - a record behind a short mutex (never held across a wait): the generation, which moves on
//     at the start of every sign-in and sign-out and with every failure that ends the sign-in,
//     and the optional confirmed session with its times;
//   - the account request lock with the cached kept sign-in (request_lock.h), held across the
//     account service's requests.
// An operation reads the generation before it waits for the request lock and stores nothing
// when the generation moved on meanwhile.
//
// Every time comes from the installed platform clock: "now" is whole Unix seconds (0 before
// 1970), periods are measured on the monotonic clock. Arithmetic on Unix seconds saturates.
//
// Everything done under the mutex is a copy or comparison of plain values that cannot fail, so the
// record can never be left half-changed by a failing operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/account_endpoint.h"
#include "account/auth_status.h"
#include "account/request_lock.h"
#include "base/clock.h"
#include "base/result.h"

namespace kivo::account {

// A sign-in lasts this long from its login time.
inline constexpr std::int64_t sign_in_lifetime_seconds = 7200;
// The longest a confirmation is trusted without asking the service again.
inline constexpr std::int64_t revalidation_window_seconds = 300;
// Allowances of the clock: a login time this far ahead, a validation this far behind.
inline constexpr std::int64_t login_time_ahead_allowance = 300;
inline constexpr std::int64_t validation_behind_allowance = 5;
// A confirmation younger than this is recent enough to skip validating before a pairing ticket.
inline constexpr std::chrono::seconds recent_validation{60};

// The confirmed sign-in.
struct AuthSession {
  std::int64_t login_time = 0;    // Unix seconds, the local clock when the sign-in was accepted
  std::int64_t validated_at = 0;  // Unix seconds of the last success
  std::int64_t expiry = 0;        // login_time + 7200
  base::MonoTime validation_instant{};
  std::chrono::seconds window{0};  // min(expiry - validated_at, 300) at the last success
};

class AuthState {
 public:
  explicit AuthState(AccountEndpoint endpoint = production_account_endpoint());
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  const AccountEndpoint& endpoint() const noexcept { return endpoint_; }
  AccountRequestLock& request_lock() noexcept { return request_lock_; }

 private:
  struct Record {
    std::uint64_t generation = 0;
    std::optional<AuthSession> session;
  };

  // Runs f on the record under the mutex; f must not throw.
  template <class F>
  auto locked(F&& f) const noexcept {
    std::lock_guard lock(mutex_);
    return f(record_);
  }

  friend Result<void> require_technician_session(const AuthState& state);
  friend bool auth_recently_validated(const AuthState& state);
  friend std::uint64_t invalidate_auth(AuthState& state);
  friend std::uint64_t auth_generation(const AuthState& state);
  friend bool auth_generation_matches(const AuthState& state, std::uint64_t generation);
  friend AuthStatus apply_auth_reply(AuthState& state, const nlohmann::json& reply,
                                     std::int64_t login_time, std::uint64_t expected_generation);
  friend AuthStatus auth_failure(AuthState& state, std::uint64_t expected_generation,
                                 AuthWord status, std::optional<std::string> code,
                                 std::string message);

  AccountEndpoint endpoint_;
  mutable std::mutex mutex_;
  mutable Record record_;
  AccountRequestLock request_lock_;
};

// Success while a technician is signed in and confirmed recently enough; otherwise the failure
// "Entre com sua conta de técnico.". Takes only the short mutex.
Result<void> require_technician_session(const AuthState& state);

// The gate passes and the last confirmation is under 60 s old (monotonic).
bool auth_recently_validated(const AuthState& state);

// Ends the sign-in held in memory and moves the generation on; the new generation.
std::uint64_t invalidate_auth(AuthState& state);
std::uint64_t auth_generation(const AuthState& state);
bool auth_generation_matches(const AuthState& state, std::uint64_t generation);

// The technician of a login or validate reply: its "technician" member when that is an object
// whose "name" and "email" are strings or missing (missing reads as empty).
std::optional<Technician> read_technician(const nlohmann::json& reply);

// The technician is present, its trimmed name not empty, the name at most 160 characters, the
// e-mail at most 254 bytes with an "@", and neither holds a control character.
bool check_login_reply(const std::optional<Technician>& technician);

// Applies a successful login or validate reply: checks the technician and the times and, when
// the generation is still the expected one, stores the confirmed session.
AuthStatus apply_auth_reply(AuthState& state, const nlohmann::json& reply,
                            std::int64_t login_time, std::uint64_t expected_generation);

// The "denied" reply of a sign-in whose technician or times cannot be kept.
AuthStatus refused_account_reply();

// A failure that ends the current sign-in when the generation is still the expected one.
AuthStatus auth_failure(AuthState& state, std::uint64_t expected_generation, AuthWord status,
                        std::optional<std::string> code, std::string message);

}  // namespace kivo::account
