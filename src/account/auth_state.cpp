/*
 * Keeps the confirmed sign-in behind a mutex and decides whether it still holds. Callers read the
 * Unix and monotonic times before locking, so the locked part only compares and copies. Writers
 * store or end a session only when the generation still equals the one the caller read. Ending a
 * session moves the generation on, so any later writer holding the old one stores nothing.
 */
#include "account/auth_state.h"

#include <algorithm>
#include <limits>

#include "account/account_text.h"
#include "account/sentences.h"
#include "account/unix_time.h"
#include "base/json.h"
#include "base/text.h"

namespace kivo::account {
namespace {

constexpr std::size_t max_name_chars = 160;
constexpr std::size_t max_email_bytes = 254;

// The five checks of the gate, in their order.
bool gate_passes(const std::optional<AuthSession>& session, std::int64_t now,
                 base::MonoTime mono) {
  // Example: with login_time 1000 and now 600, the second check fails because 600 is below 1000 -
  // 300. A clock set back more than 5 s before the last validation fails the third check.
  if (!session) return false;
  if (now < saturating_sub(session->login_time, login_time_ahead_allowance)) return false;
  if (now < saturating_sub(session->validated_at, validation_behind_allowance)) return false;
  if (now >= session->expiry) return false;
  // Measured on the monotonic clock, so changing the wall clock cannot stretch the window.
  return mono - session->validation_instant < session->window;
}

std::optional<std::string> technician_text(const nlohmann::json& technician,
                                           std::string_view name, bool& usable) {
  const nlohmann::json* member = base::find_member(technician, name);
  // A missing member reads as empty text. A present member that json_string cannot read clears
  // usable, and the caller checks usable before dereferencing.
  if (member == nullptr) return std::string();
  auto text = base::json_string(*member);
  if (!text) usable = false;
  return text;
}

}  // namespace

AuthState::AuthState(AccountEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

Result<void> require_technician_session(const AuthState& state) {
  const std::int64_t now = unix_now();
  const base::MonoTime mono = mono_now();
  const bool passes =
      state.locked([&](const AuthState::Record& record) noexcept {
        return gate_passes(record.session, now, mono);
      });
  if (!passes) return error_from_static(sign_in_required);
  return {};
}

bool auth_recently_validated(const AuthState& state) {
  const std::int64_t now = unix_now();
  const base::MonoTime mono = mono_now();
  return state.locked([&](const AuthState::Record& record) noexcept {
    // The && stops before the session is dereferenced when the gate fails, and the gate fails for
    // a missing session.
    return gate_passes(record.session, now, mono) &&
           mono - record.session->validation_instant < recent_validation;
  });
}

std::uint64_t invalidate_auth(AuthState& state) {
  return state.locked([](AuthState::Record& record) noexcept {
    record.session.reset();
    // Pre-increment returns the new generation.
    return ++record.generation;
  });
}

std::uint64_t auth_generation(const AuthState& state) {
  return state.locked([](const AuthState::Record& record) noexcept { return record.generation; });
}

bool auth_generation_matches(const AuthState& state, std::uint64_t generation) {
  return auth_generation(state) == generation;
}

std::optional<Technician> read_technician(const nlohmann::json& reply) {
  const nlohmann::json* technician = base::find_member(reply, "technician");
  if (technician == nullptr || !technician->is_object()) return std::nullopt;
  bool usable = true;
  auto name = technician_text(*technician, "name", usable);
  auto email = technician_text(*technician, "email", usable);
  if (!usable) return std::nullopt;
  return Technician{std::move(*name), std::move(*email)};
}

bool check_login_reply(const std::optional<Technician>& technician) {
  if (!technician) return false;
  const std::string& name = technician->name;
  const std::string& email = technician->email;
  if (trim_white_space(name).empty()) return false;
  if (base::utf8_length(name) > max_name_chars) return false;
  if (email.size() > max_email_bytes || email.find('@') == std::string::npos) return false;
  return !has_control_char(name) && !has_control_char(email);
}

AuthStatus refused_account_reply() {
  return auth_status_reply(AuthWord::denied, std::string(invalid_account_reply_code),
                           std::string(invalid_account_reply));
}

AuthStatus apply_auth_reply(AuthState& state, const nlohmann::json& reply,
                            std::int64_t login_time, std::uint64_t expected_generation) {
  std::optional<Technician> technician = read_technician(reply);
  const std::int64_t now = unix_now();
  std::int64_t expiry = 0;
  // Example with now 10000: login_time 9000 gives expiry 16200 with 6200 s left. A login_time of
  // 10400 is over 300 s ahead and is refused, as is one whose expiry would overflow or that leaves
  // under 1 s.
  const bool times_usable = login_time >= 1 &&
                            login_time <= saturating_add(now, login_time_ahead_allowance) &&
                            !__builtin_add_overflow(login_time, sign_in_lifetime_seconds, &expiry) &&
                            saturating_sub(expiry, now) >= 1;
  if (!check_login_reply(technician) || !times_usable) {
    // The refusal goes through auth_failure, so it ends the held sign-in only when no other
    // sign-in or sign-out ran meanwhile.
    const AuthStatus refused = refused_account_reply();
    return auth_failure(state, expected_generation, refused.status, refused.code,
                        *refused.message);
  }

  AuthSession session;
  session.login_time = login_time;
  session.validated_at = now;
  session.expiry = expiry;
  session.validation_instant = mono_now();
  // The window is the smaller of the time left and 300 s. With login_time 3000 and now 10000,
  // expiry 10200 leaves 200 s, so the window is 200 s.
  session.window = std::chrono::seconds(
      std::min(saturating_sub(expiry, now), revalidation_window_seconds));
  const bool stored = state.locked([&](AuthState::Record& record) noexcept {
    // Storing does not move the generation. A mismatch means a sign-in or sign-out began
    // meanwhile, and the reply says the session changed.
    if (record.generation != expected_generation) return false;
    record.session = session;
    return true;
  });
  if (!stored) {
    return auth_status_reply(AuthWord::signed_out, std::nullopt, std::string(session_changed));
  }
  AuthStatus active;
  active.status = AuthWord::active;
  active.technician = std::move(technician);
  active.session_expires_at = expiry;
  return active;
}

AuthStatus auth_failure(AuthState& state, std::uint64_t expected_generation, AuthWord status,
                        std::optional<std::string> code, std::string message) {
  state.locked([&](AuthState::Record& record) noexcept {
    // The status reply is returned whether or not the record was changed.
    if (record.generation != expected_generation) return false;
    record.session.reset();
    ++record.generation;
    return true;
  });
  return auth_status_reply(status, std::move(code), std::move(message));
}

}  // namespace kivo::account
