/*
 * Decides from a session's view, tunnel side and confirmation instant whether remote desktop may
 * run, and turns that into a time-limited authorization kept in the pairing state. ready_at is the
 * single readiness test. authorization_for derives the window from it, record_remote_authorization
 * stores it under its own mutex, and remote_authorization_fresh reads it back without the session
 * lock. check_remote_prerequisites combines these under the session lock to build start
 * parameters, and end_condition_holds matches end requests against the installed session.
 */
#include "pairing/remote_readiness.h"

#include <algorithm>
#include <memory>

#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"

namespace kivo::pairing {

namespace {

// now comes from the caller, so one instant can serve both the readiness test and the window.
// Example: for a session confirmed at t, the age check holds at t+20 s and fails just after.
bool ready_at(const PairingSession& session, const base::Clock& clock, base::MonoTime now) {
  const auto& view = session.status;
  return view.mode == "remote" && view.status == "approved" && session_unexpired(view, clock) &&
         view.network_ready && session.remote_credential.has_value() &&
         now - session.confirmed_at <= confirmation_age_limit &&
         session.vpn.status == vpn::VpnStatus::connected && session.vpn.tunnel_name.has_value();
}

}  // namespace

bool remote_session_ready(const PairingSession& session) {
  const base::Clock& clock = pairing_clock();
  return ready_at(session, clock, clock.now());
}

std::optional<RemoteAuthorization> authorization_for(const PairingSession& session) {
  const base::Clock& clock = pairing_clock();
  // One reading of the clock, so a ready session never gets a window that already ended.
  const base::MonoTime now = clock.now();
  if (!ready_at(session, clock, now) || !session.status.session_id) return std::nullopt;
  // remaining lies between 0 and 20 s, because ready_at required now - confirmed_at <= 20 s.
  const base::Duration remaining = confirmation_age_limit - (now - session.confirmed_at);
  const auto unix_now = static_cast<std::uint64_t>(clock.unix_seconds());
  // Example: expires_at 1000 and unix_now 995 give left_seconds 5, which is below 20, so the
  // window is min(5 s, remaining). With expires_at 1030 the window is remaining alone. The 0
  // branch keeps the unsigned subtraction from wrapping.
  const std::uint64_t left_seconds =
      session.status.expires_at > unix_now ? session.status.expires_at - unix_now : 0;
  // remaining is at most 20 s, so the smaller of the two always fits.
  const base::Duration window =
      left_seconds < static_cast<std::uint64_t>(confirmation_age_limit.count())
          ? std::min<base::Duration>(std::chrono::seconds(left_seconds), remaining)
          : remaining;
  // Keeps now + window inside the clock's range; a session that would overflow it gets no
  // authorization.
  if (now > base::MonoTime::max() - window) return std::nullopt;
  return RemoteAuthorization{*session.status.session_id, now + window};
}

void clear_remote_authorization(PairingState& state) {
  state.remote_authorization.with([](auto& record) { record.reset(); });
}

void record_remote_authorization(PairingState& state, const PairingSession& session) {
  std::shared_ptr<const RemoteAuthorization> next;
  // The flag is read here and again under the mutex. A revocation between the two reads therefore
  // leaves the record empty rather than storing a window computed before it.
  if (!state.saved_grant_revoked.load()) {
    if (auto computed = authorization_for(session)) {
      next = std::make_shared<const RemoteAuthorization>(std::move(*computed));
    }
  }
  state.remote_authorization.with([&](auto& record) {
    // A revocation that arrived meanwhile wins.
    record = state.saved_grant_revoked.load() ? nullptr : std::move(next);
  });
}

bool remote_authorization_fresh(const PairingState& state, std::string_view session_id) {
  // The flag is checked before and after copying the record, so a revocation that lands during the
  // copy still fails. The copy is a shared pointer, so the deadline is compared outside the mutex.
  if (state.saved_grant_revoked.load()) return false;
  const auto record = state.remote_authorization.with([](const auto& held) { return held; });
  return !state.saved_grant_revoked.load() && record != nullptr &&
         record->session_id == session_id && pairing_clock().now() < record->deadline;
}

Result<RemoteStartParams> check_remote_prerequisites(PairingState& state) {
  // The lock is held until return, so the readiness test, the tunnel scope and the credential
  // clone all see the same session.
  const auto held = state.session.lock();
  if (*held == nullptr) return error_from_static("Entre em uma sessão de acesso remoto.");
  const PairingSession& session = **held;
  if (state.saved_grant_revoked.load() || !remote_session_ready(session)) {
    return error_from_static(
        "Acesso remoto exige aprovação, VPN conectada e confirmação recente do servidor.");
  }
  const auto scope = session_tunnel_scope(session);
  if (!scope) return std::unexpected(scope.error());
  if (!session.remote_credential) return error_from_static("Credencial remota indisponível.");
  // Recording here opens the window that the viewer and sharing guards check, before the caller
  // starts remote desktop.
  record_remote_authorization(state, session);
  return RemoteStartParams{scope->interface, scope->session_id, std::string(state.role),
                           session.remote_credential->clone(), scope->local_ip, scope->peer_ip};
}

bool end_condition_holds(const PairingState& state, const EndCondition& condition,
                         const PairingSession* session) {
  const auto& wanted = condition.condition;
  // Always applies even when no session is installed. Every other condition needs a remote-mode
  // session. RemoteFinished holds on a rejected or closed status or a passed expiry, and
  // SavedGrantRevoked reads the state's flag.
  if (std::holds_alternative<EndCondition::Always>(wanted)) return true;
  if (session == nullptr || session->status.mode != "remote") return false;
  const auto& view = session->status;
  if (std::holds_alternative<EndCondition::RemoteFinished>(wanted)) {
    return view.status == "rejected" || view.status == "closed" ||
           !session_unexpired(view, pairing_clock());
  }
  if (std::holds_alternative<EndCondition::SavedGrantRevoked>(wanted)) {
    return state.saved_grant_revoked.load();
  }
  // SameSession fails when the view carries no session id.
  const auto& same = std::get<EndCondition::SameSession>(wanted);
  return view.session_id && *view.session_id == same.session_id;
}

}  // namespace kivo::pairing
