/*
 * Wraps the remote-desktop calls as hooks and adds the waits and guards built on them.
 * remote_desktop_hooks captures the shared remote state in each lambda, so the hooks keep that
 * state alive. The free wrappers turn an empty hook into its neutral answer. stop_remote_and_wait
 * and close_finished_remote_session drive stopping. The authorization guards chain the technician
 * sign-in, window ownership and the fresh authorization recorded in the pairing state.
 */
#include "pairing/remote_desktop.h"

#include <utility>

#include "account/auth_state.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/session_end.h"
#include "remote/remote_lifecycle.h"
#include "remote/viewer_session.h"

namespace kivo::pairing {

RemoteDesktop remote_desktop_hooks(std::shared_ptr<remote::RemoteState> state) {
  RemoteDesktop hooks;
  hooks.stop_remote_session = [state](std::optional<std::string> session_id) {
    return remote::stop_remote_session(*state, session_id);
  };
  hooks.active_remote_session_id = [state] { return remote::active_remote_session_id(*state); };
  hooks.remote_status_snapshot = [state] { return remote::remote_status_snapshot(*state); };
  hooks.remote_session_settled = [state] { return remote::remote_session_settled(*state); };
  hooks.start_remote_session = [state](RemoteStartParams params) {
    return remote::start_remote_session(*state, std::move(params));
  };
  return hooks;
}

remote::RemoteSnapshot stop_remote_session(const RemoteDesktop& remote,
                                           std::optional<std::string> session_id) {
  if (!remote.stop_remote_session) return {};
  return remote.stop_remote_session(std::move(session_id));
}

std::optional<std::string> active_remote_session_id(const RemoteDesktop& remote) {
  if (!remote.active_remote_session_id) return std::nullopt;
  return remote.active_remote_session_id();
}

remote::RemoteSnapshot remote_status_snapshot(const RemoteDesktop& remote) {
  if (!remote.remote_status_snapshot) return {};
  return remote.remote_status_snapshot();
}

bool remote_session_settled(const RemoteDesktop& remote) {
  // An empty hook counts as settled, so stop_remote_and_wait returns at once when no remote
  // desktop is wired.
  return !remote.remote_session_settled || remote.remote_session_settled();
}

Result<remote::RemoteSnapshot> stop_remote_and_wait(const RemoteDesktop& remote) {
  (void)stop_remote_session(remote);
  // The deadline is taken after the stop request, so the 30 s run from it. Settlement is checked
  // before the deadline in each round, so a session that settles on the last poll still returns
  // its final snapshot instead of the error.
  base::Clock& clock = pairing_clock();
  const base::MonoTime deadline = clock.now() + remote_stop_limit;
  for (;;) {
    if (remote_session_settled(remote)) return remote_status_snapshot(remote);
    if (clock.now() >= deadline) return error_from_static(remote_stop_sentence);
    clock.sleep_for(remote_stop_poll);
  }
}

// The active id is read before the revoked flag. When the flag is clear nothing happens. Otherwise
// only the id read first is stopped by name, and the pairing session is ended under the
// revoked-grant condition.
void close_finished_remote_session(PairingState& state, const RemoteDesktop& remote) {
  const auto active = active_remote_session_id(remote);
  if (!state.saved_grant_revoked.load()) return;
  if (active) (void)stop_remote_session(remote, *active);
  (void)end_pairing_session(state, EndCondition{EndCondition::SavedGrantRevoked{}});
}

Result<void> require_remote_authorization(PairingState& state, const RemoteDesktop& remote) {
  const auto active = active_remote_session_id(remote);
  // This needs both an active session and a matching, unexpired record. On any failure the stop
  // below passes no id, so it finishes whatever remote session is current before the
  // expired-authorization error is returned.
  if (active && remote_authorization_fresh(state, *active)) return {};
  (void)stop_remote_session(remote);
  return error_from_static(remote_authorization_sentence);
}

Result<void> require_sharing_authorization(std::string_view window_label,
                                           const account::AuthState& auth,
                                           remote::ViewerWindowState& viewer,
                                           const RemoteDesktop& remote, PairingState& state) {
  // Sign-in is checked first. A signed-out technician gets that error before the viewer window is
  // checked, and remote desktop is not stopped.
  if (auto signed_in = account::require_technician_session(auth); !signed_in) return signed_in;
  return require_viewer_authorization(window_label, viewer, remote, state);
}

Result<void> require_viewer_authorization(std::string_view window_label,
                                          remote::ViewerWindowState& viewer,
                                          const RemoteDesktop& remote, PairingState& state) {
  const auto active = active_remote_session_id(remote);
  // With no active session, bound is empty, which lets check_viewer_window accept any session the
  // viewer holds. Otherwise bound views *active, which lives until the function returns.
  const auto bound = active ? std::optional<std::string_view>(*active) : std::nullopt;
  // A failed window check returns before the authorization check, so it never stops remote
  // desktop.
  if (auto own = remote::check_viewer_window(viewer, window_label, state.role, bound); !own) {
    return own;
  }
  return require_remote_authorization(state, remote);
}

}  // namespace kivo::pairing
