/*
 * Turns account operations into the page's JSON replies. Login either passes the typed password on
 * or, with use_saved, discards it and uses the remembered one when the e-mails match. Logout ends
 * the remote and pairing work first, then the local sign-in, then the stored session, while
 * holding the account request lock.
 */
#include "commands/account_commands.h"

#include <utility>

#include "account/account_files.h"
#include "account/account_operations.h"
#include "account/account_service.h"
#include "account/account_text.h"
#include "account/sentences.h"

namespace kivo::account {

Result<nlohmann::ordered_json> auth_remembered() {
  const std::optional<Remembered> remembered = load_remembered();
  // No remembered login gives a JSON null, not an error.
  if (!remembered) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["email"] = remembered->email;
  reply["hasSavedPassword"] = true;
  return reply;
}

Result<nlohmann::ordered_json> auth_login(AuthState& state, std::string_view email,
                                          base::Secret password, bool remember,
                                          std::optional<bool> use_saved) {
  if (!use_saved.value_or(false)) {
    return auth_status_json(login_technician(state, email, std::move(password), remember));
  }
  // On the saved-password path the typed password is never used, so it is wiped here at once.
  password.clear();
  const std::string typed = normalize_email(email);
  std::optional<Remembered> remembered = load_remembered();
  // The remembered e-mail is trimmed and compared without regard to ASCII case against the
  // normalized typed one, so the same address in different letter case or with extra spaces still
  // matches.
  if (remembered && equals_ignoring_ascii_case(trim_white_space(remembered->email), typed)) {
    return auth_status_json(
        login_technician(state, typed, std::move(remembered->password), remember));
  }
  // A mismatch or missing remembered login still calls invalidate_auth before the signed-out
  // reply.
  invalidate_auth(state);
  return auth_status_json(auth_status_reply(AuthWord::signed_out, "saved_password_unavailable",
                                            std::string(saved_password_unavailable)));
}

Result<nlohmann::ordered_json> auth_status(AuthState& state) {
  return auth_status_json(auth_status_refresh(state));
}

Result<nlohmann::ordered_json> auth_logout(AuthState& state, const LogoutSteps& steps) {
  // Each step returns on failure before invalidate_auth, so a failed stop leaves the sign-in and
  // session file untouched.
  if (steps.stop_remote_and_wait) {
    if (auto stopped = steps.stop_remote_and_wait(); !stopped) {
      return std::unexpected(stopped.error());
    }
  }
  if (steps.end_pairing_session) {
    if (auto ended = steps.end_pairing_session(); !ended) return std::unexpected(ended.error());
  }
  if (steps.close_viewer) steps.close_viewer();

  invalidate_auth(state);
  {
    AccountRequestLock::Guard held = state.request_lock().acquire();
    // std::exchange leaves the stored session empty under the lock; the file is read only when
    // nothing was held in memory.
    std::optional<StoredSession> session = std::exchange(held.stored(), std::nullopt);
    if (!session) session = load_session_file();
    // The file is removed whether or not a session was found, and before the service is told.
    remove_session_file();
    if (session) {
      // The service's answer changes nothing here: the sign-in has already ended on this side.
      static_cast<void>(app_api_post(state.endpoint(), logout_action, {}, session->token.view()));
    }
  }
  return auth_status_json(auth_status_reply(AuthWord::signed_out, std::nullopt,
                                            std::string(signed_out_message)));
}

}  // namespace kivo::account
