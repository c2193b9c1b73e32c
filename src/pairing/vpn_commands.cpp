/*
 * Page commands for the tunnel and the service. activate_vpn wraps activate_session_vpn in a
 * connection.activate journal record. server_status asks the service's /health and answers an
 * online flag with a message. open_vpn_download opens the install page. activate_session_vpn takes
 * the session lock and checks revocation, presence, approval and expiry, in that order. It then
 * runs the activation step on the held session; the first failing check gives its sentence.
 */
#include "pairing/vpn_commands.h"

#include <string>
#include <utility>

#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/service_protocol.h"
#include "vpn/install_page.h"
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

// An unauthenticated GET of /health. A transport failure or an unreadable reply comes back as that
// step's error.
Result<Health> request_health(const PairingState& state) {
  const core::HttpRequest request(core::HttpMethod::get, state.url("/health"));
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return std::unexpected(response.error());
  return read_service_reply(*response, read_health);
}

// Builds {"online", "message"} with the keys in that order; both arms of server_status answer with
// this shape.
nlohmann::ordered_json service_status(bool online, std::string_view message) {
  nlohmann::ordered_json reply;
  reply["online"] = online;
  reply["message"] = std::string(message);
  return reply;
}

}  // namespace

Result<SessionStatus> activate_session_vpn(PairingState& state) {
  auto held = state.session.lock();
  // The revocation check comes first, so a revoked saved grant is refused even when no session
  // exists.
  if (state.saved_grant_revoked.load()) {
    return error_from_static("Esta autorização foi revogada neste Windows.");
  }
  if (*held == nullptr) {
    return error_from_static("Crie ou entre em uma sessão antes de ativar a VPN.");
  }
  PairingSession& session = **held;
  // Both conditions must hold: an approved session that session_unexpired judges expired at
  // pairing_clock's time is refused with the same sentence.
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

Result<nlohmann::ordered_json> activate_vpn(PairingState& state) {
  core::DiagnosticEvent event("connection.activate", "error");
  const Result<SessionStatus> status = activate_session_vpn(state);
  // Any refusal or activation failure is recorded with reason activation_failed, and its sentence
  // is passed on unchanged.
  if (!status) {
    event.set_reason("activation_failed");
    return std::unexpected(status.error());
  }
  event.set_outcome("ok");
  return session_status_json(*status);
}

Result<nlohmann::ordered_json> server_status(const PairingState& state) {
  core::DiagnosticEvent event("server.health", "error");
  const Result<Health> health = request_health(state);
  // A failed health request is not a command failure. It answers online false with the request's
  // own sentence, and the journal record stays "error".
  if (!health) return service_status(false, health.error().sentence());
  if (health->ok && !health->usb_transport_ready) {
    event.set_outcome("ok");
    return service_status(true, "Servidor seguro disponível.");
  }
  return service_status(false, "Versão do servidor incompatível.");
}

// Passes the install page's result through as it is.
Result<void> open_vpn_download() { return vpn::open_vpn_install_page(); }

}  // namespace kivo::pairing
