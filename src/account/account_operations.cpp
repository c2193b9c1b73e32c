/*
 * Runs the account operations against the service under the account request lock: validating the
 * kept sign-in, signing in with an email and password, and asking for a pairing ticket. Each
 * operation reads the auth generation before it takes the lock and compares it afterwards, so work
 * begun under a generation that has since changed is dropped. The lock's guard caches the stored
 * session, which is loaded from session.bin on first need, and forget_kept_sign_in clears the
 * cache and the file together. Replies map to statuses: 401 ends the sign-in, 403 denies it, and
 * other failures count as offline.
 */
#include "account/account_operations.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "account/account_files.h"
#include "account/account_service.h"
#include "account/account_text.h"
#include "account/hardware_id.h"
#include "account/sentences.h"
#include "account/unix_time.h"
#include "base/json.h"
#include "base/text.h"
#include "kivo/build_config.h"

namespace kivo::account {
namespace {

// A kept sign-in lasts while now minus the login time is at most the lifetime minus one, that is,
// strictly less than the full lifetime.
constexpr std::int64_t kept_sign_in_limit = sign_in_lifetime_seconds - 1;
// A ticket must expire within 65 seconds of now to be accepted.
constexpr std::int64_t ticket_lifetime_limit = 65;

std::string message_or(const nlohmann::json& body, std::string_view fallback) {
  auto message = api_error_message(body);
  return message ? std::move(*message) : std::string(fallback);
}

// Takes a text member of a reply out of it, wiping the reply's copy.
base::Secret take_secret_text(nlohmann::json& body, std::string_view name) {
  // Gives an empty Secret when the body is not an object or the member is missing or not text.
  // Callers then fail their length check on it.
  if (!body.is_object()) return {};
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return {};
  auto& text = found->get_ref<std::string&>();
  base::Secret out = base::Secret::from(text);
  base::wipe(text);
  return out;
}

// Cache and file are cleared together, so a later validation cannot reload a session from the file
// that was just forgotten.
void forget_kept_sign_in(AccountRequestLock::Guard& held) {
  held.stored().reset();
  remove_session_file();
}

// The saturating arithmetic keeps extreme stored times from overflowing. For example, at now =
// login_time + lifetime the difference exceeds the limit, so the sign-in is expired. A login time
// ahead of now is tolerated only up to the allowance.
bool is_kept_sign_in_current(std::int64_t login_time, std::int64_t now) {
  return login_time > 0 && saturating_sub(now, login_time) <= kept_sign_in_limit &&
         login_time <= saturating_add(now, login_time_ahead_allowance);
}

std::string_view app_version() { return build::app_version; }

// Returns success without asking the service when the sign-in was recently validated, or when
// another task validated it while this one waited for the lock (answer then stays empty).
Result<void> fresh_confirmation(AuthState& state) {
  if (auth_recently_validated(state)) return {};
  const std::uint64_t generation = auth_generation(state);
  std::optional<AuthStatus> answer;
  {
    AccountRequestLock::Guard held = state.request_lock().acquire();
    // Another task may have confirmed the sign-in while this one waited.
    if (!auth_recently_validated(state)) answer = validate_session(state, generation, held);
  }
  if (!answer) return {};
  if (answer->status == AuthWord::active) return require_technician_session(state);
  return error_from(answer->message.value_or(std::string(sign_in_required)));
}

}  // namespace

// The generation is read before waiting for the lock, so a sign-in or sign-out made during the
// wait is caught inside validate_session.
AuthStatus auth_status_refresh(AuthState& state) {
  const std::uint64_t generation = auth_generation(state);
  AccountRequestLock::Guard held = state.request_lock().acquire();
  return validate_session(state, generation, held);
}

AuthStatus validate_session(AuthState& state, std::uint64_t expected_generation,
                            AccountRequestLock::Guard& held) {
  // A changed generation returns at once, without touching the stored session or passing through
  // auth_failure.
  if (!auth_generation_matches(state, expected_generation)) {
    return auth_status_reply(AuthWord::signed_out, std::nullopt, std::string(session_changed));
  }
  std::optional<StoredSession>& stored = held.stored();
  if (!stored) stored = load_session_file();
  if (!stored) {
    return auth_failure(state, expected_generation, AuthWord::signed_out, std::nullopt,
                        std::string(sign_in_required));
  }
  const std::int64_t login_time = stored->login_time;
  if (!is_kept_sign_in_current(login_time, unix_now())) {
    forget_kept_sign_in(held);
    return auth_failure(state, expected_generation, AuthWord::signed_out, "session_expired",
                        std::string(session_expired_two_hours));
  }
  auto hwid = hardware_id();
  if (!hwid) {
    return auth_failure(state, expected_generation, AuthWord::denied, std::nullopt,
                        hwid.error().sentence());
  }
  // The stored token is the request's credential; the service's answer decides the status below.
  auto reply = app_api_post(state.endpoint(), validate_action,
                            {{"appVersion", app_version()}, {"hwid", *hwid}},
                            stored->token.view());
  if (!reply) {
    return auth_failure(state, expected_generation, AuthWord::offline, std::nullopt,
                        reply.error().sentence());
  }
  switch (reply->status) {
    case 200:
      return apply_auth_reply(state, reply->body, login_time, expected_generation);
    case 401:
      forget_kept_sign_in(held);
      return auth_failure(state, expected_generation, AuthWord::signed_out,
                          api_error_code(reply->body),
                          message_or(reply->body, session_expired_again));
    case 403:
      return auth_failure(state, expected_generation, AuthWord::denied,
                          api_error_code(reply->body), message_or(reply->body, account_refused));
    default:
      return auth_failure(state, expected_generation, AuthWord::offline, std::nullopt,
                          std::string(account_service_unavailable));
  }
}

AuthStatus login_technician(AuthState& state, std::string_view email_text, base::Secret password,
                            bool remember) {
  // Invalidating first makes validations already in flight discard their results. The kept sign-in
  // is then forgotten before the input is checked, so even a refused attempt leaves the user
  // signed out.
  const std::uint64_t generation = invalidate_auth(state);
  AccountRequestLock::Guard held = state.request_lock().acquire();
  if (!auth_generation_matches(state, generation)) {
    return auth_status_reply(AuthWord::signed_out, std::nullopt,
                             std::string(session_changed_try_again));
  }
  forget_kept_sign_in(held);

  const std::string email = normalize_email(email_text);
  if (!is_usable_email(email)) {
    return auth_status_reply(AuthWord::signed_out, "invalid_input", std::string(invalid_email));
  }
  if (password.empty() || password.size() > max_password_bytes) {
    return auth_status_reply(AuthWord::signed_out, "invalid_input",
                             std::string(missing_password));
  }
  auto hwid = hardware_id();
  if (!hwid) {
    return auth_failure(state, generation, AuthWord::denied, std::nullopt,
                        hwid.error().sentence());
  }
  const std::string device = device_name();
  auto reply = app_api_post(state.endpoint(), login_action,
                            {{"appVersion", app_version()},
                             {"deviceName", device},
                             {"email", email},
                             {"hwid", *hwid},
                             {"password", password.view()}},
                            std::nullopt);
  if (!reply) {
    return auth_failure(state, generation, AuthWord::offline, std::nullopt,
                        reply.error().sentence());
  }

  const int status = reply->status;
  // Of these refusals, only an "invalid_credentials" error signs out and drops the remembered
  // login; the others report denied and keep it.
  if (status == 401 || status == 403 || status == 429) {
    const nlohmann::json* error = base::find_member(reply->body, "error");
    const bool invalid_credentials =
        error != nullptr && base::json_string(*error) == std::optional<std::string>("invalid_credentials");
    if (invalid_credentials) remove_remembered();
    return auth_failure(state, generation,
                        invalid_credentials ? AuthWord::signed_out : AuthWord::denied,
                        api_error_code(reply->body), message_or(reply->body, sign_in_failed));
  }
  if (status != 200) {
    return auth_failure(state, generation, AuthWord::offline, std::nullopt,
                        std::string(account_service_unavailable));
  }

  // The token is taken out of the reply and the reply's copy is wiped. A token of the wrong length
  // or characters is treated as the service being unavailable.
  base::Secret token = take_secret_text(reply->body, "token");
  if (token.size() != session_token_length || !base::is_token_text(token.view())) {
    return auth_failure(state, generation, AuthWord::offline, std::nullopt,
                        std::string(account_service_unavailable));
  }
  const std::int64_t login_time = unix_now();
  if (!check_login_reply(read_technician(reply->body))) {
    const AuthStatus refused = refused_account_reply();
    return auth_failure(state, generation, refused.status, refused.code, *refused.message);
  }
  // Checked again after the request, so a sign-out that happened meanwhile does not leave a fresh
  // session file behind.
  if (!auth_generation_matches(state, generation)) {
    return auth_status_reply(AuthWord::signed_out, std::nullopt, std::string(session_changed));
  }
  if (!save_session_file(token.view(), login_time)) {
    return auth_failure(state, generation, AuthWord::denied, std::nullopt,
                        std::string(session_not_saved));
  }
  // When applying the reply does not give an active status, the file just saved is removed and the
  // cache stays empty.
  AuthStatus result = apply_auth_reply(state, reply->body, login_time, generation);
  if (result.status != AuthWord::active) {
    remove_session_file();
    return result;
  }
  // The cache is filled only after a fully successful sign-in.
  held.stored() = StoredSession{std::move(token), login_time};
  if (remember) {
    // A login that cannot be remembered still signs in.
    static_cast<void>(save_remembered(email, password.view()));
  } else {
    remove_remembered();
  }
  return result;
}

Result<base::Secret> request_pairing_ticket(AuthState& state) {
  // fresh_confirmation takes the request lock itself, so it runs before this function acquires it.
  if (auto confirmed = fresh_confirmation(state); !confirmed) {
    return std::unexpected(confirmed.error());
  }

  const std::uint64_t generation = auth_generation(state);
  AccountRequestLock::Guard held = state.request_lock().acquire();
  if (auto gate = require_technician_session(state); !gate) return std::unexpected(gate.error());
  if (!auth_generation_matches(state, generation)) return error_from_static(session_changed);
  if (!held.stored()) return error_from_static(sign_in_again);
  auto hwid = hardware_id();
  if (!hwid) return std::unexpected(hwid.error());

  auto reply = app_api_post(state.endpoint(), pairing_ticket_action,
                            {{"appVersion", app_version()},
                             {"hwid", *hwid},
                             {"scope", pairing_scope}},
                            held.stored()->token.view());
  if (!reply) return std::unexpected(reply.error());

  switch (reply->status) {
    case 200: {
      base::Secret ticket = take_secret_text(reply->body, "ticket");
      const nlohmann::json* expires_member = base::find_member(reply->body, "expiresAt");
      // A missing or non-integer expiresAt becomes 0, which then fails the now < expires_at check.
      const std::int64_t expires_at =
          expires_member == nullptr
              ? 0
              : base::json_integer(*expires_member, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max())
                    .value_or(0);
      const std::int64_t now = unix_now();
      // For example, with now 1000, an expiry of 1060 is accepted, while 1000 or 1066 is refused.
      const bool accepted = now < expires_at &&
                            expires_at <= saturating_add(now, ticket_lifetime_limit) &&
                            is_pairing_ticket(ticket.view());
      if (!accepted) return error_from_static(account_service_unavailable);
      // Checked once more after the request, so a ticket is never handed out for a session that
      // changed while it was being fetched.
      if (!auth_generation_matches(state, generation) || !require_technician_session(state)) {
        return error_from_static(session_changed_during_ticket);
      }
      return ticket;
    }
    case 401: {
      forget_kept_sign_in(held);
      const AuthStatus ended =
          auth_failure(state, generation, AuthWord::signed_out, api_error_code(reply->body),
                       message_or(reply->body, ticket_sign_in_again));
      return error_from(*ended.message);
    }
    case 403: {
      const AuthStatus refused =
          auth_failure(state, generation, AuthWord::denied, api_error_code(reply->body),
                       message_or(reply->body, account_refused));
      return error_from(*refused.message);
    }
    // Too many tries only reports the message; the sign-in state is left unchanged.
    case 429:
      return error_from(message_or(reply->body, too_many_tries));
    default:
      return error_from_static(account_service_unavailable);
  }
}

}  // namespace kivo::account
