// The account's page commands. They are open commands (no technician-session gate) in either
// edition and reply with JSON for the page: AuthStatus objects, or the remembered login.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/auth_state.h"
#include "base/result.h"
#include "base/secret.h"

namespace kivo::account {

// {"email", "hasSavedPassword": true} when a usable login is remembered, otherwise null. The
// password never leaves the program. Quick; runs on the user-interface thread.
Result<nlohmann::ordered_json> auth_remembered();

// Signs in with the typed e-mail and password, or, with use_saved (missing counts as false),
// with the remembered password when the typed e-mail is the remembered one.
Result<nlohmann::ordered_json> auth_login(AuthState& state, std::string_view email,
                                          base::Secret password, bool remember,
                                          std::optional<bool> use_saved);

// Whether the kept sign-in is still good, confirmed with the account service.
Result<nlohmann::ordered_json> auth_status(AuthState& state);

// What a sign-out must finish before the account is left. The remote-desktop and pairing areas
// provide these where the command table builds the call; an empty step is skipped (its area
// holds nothing to end).
struct LogoutSteps {
  // Stops the remote-desktop session, if any, and waits for it to end.
  std::function<Result<void>()> stop_remote_and_wait;
  // Ends the pairing session with the end condition that always applies: tells the session
  // service, restores USB sharing and removes the tunnel.
  std::function<Result<void>()> end_pairing_session;
  // Clears the viewer's session and destroys the "remote-viewer" window when it exists (without
  // its close handling); never fails.
  std::function<void()> close_viewer;
};

// Signs out: the remote-desktop and pairing sessions end first (a failure there is the reply and
// the technician stays signed in), then the sign-in ends, session.bin is removed and the account
// service is told. remembered.bin is kept.
Result<nlohmann::ordered_json> auth_logout(AuthState& state, const LogoutSteps& steps);

}  // namespace kivo::account
