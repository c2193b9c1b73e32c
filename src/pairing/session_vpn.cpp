#include "pairing/session_vpn.h"

#include <string>

#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "vpn/tunnel_service.h"

namespace kivo::pairing {
namespace {

// The blocking step: the tunnel brought up for the session, and the view recomputed whatever
// the outcome, so the page sees the new tunnel status.
Result<SessionStatus> run_activation_step(PairingSession& session, std::string_view edition) {
  if (!session.status.session_id) {
    return error_from_static("Identificador de sessão indisponível.");
  }
  const std::string session_id = *session.status.session_id;
  const Result<void> activated = vpn::activate_vpn_tunnel(session.vpn, session_id, edition);
  refresh_session_view(session);
  if (!activated) return std::unexpected(activated.error());
  return session.status;
}

}  // namespace

Result<SessionStatus> activate_session_vpn(PairingState& state) {
  auto held = state.session.lock();
  if (state.saved_grant_revoked.load()) {
    return error_from_static("Esta autorização foi revogada neste Windows.");
  }
  if (*held == nullptr) {
    return error_from_static("Crie ou entre em uma sessão antes de ativar a VPN.");
  }
  PairingSession& session = **held;
  if (session.status.status != "approved" || !session_unexpired(session.status, pairing_clock())) {
    return error_from_static("A VPN exige uma sessão aprovada e válida.");
  }
  // The tunnel steps run on this worker thread, which holds the lock throughout; a step that
  // ends abnormally leaves the tunnel side as it left it.
  try {
    return run_activation_step(session, state.role);
  } catch (...) {
    return error_from_static("A configuração VPN foi interrompida.");
  }
}

}  // namespace kivo::pairing
