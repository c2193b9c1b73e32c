/*
 * Implements the tunnel and service commands. The two reporting ones each record a DiagnosticEvent
 * that starts with outcome error and becomes ok only on their success path.
 */
#include "commands/vpn_commands.h"

#include <string>
#include <utility>

#include "core/https_client.h"
#include "core/journal.h"
#include "pairing/pairing_state.h"
#include "pairing/service_protocol.h"
#include "pairing/session_vpn.h"
#include "vpn/install_page.h"

namespace kivo::pairing {
namespace {

// Sends a GET for /health through the state's client. A transport error or an unreadable reply
// comes back as the error.
Result<Health> request_health(const PairingState& state) {
  const core::HttpRequest request(core::HttpMethod::get, state.url("/health"));
  const auto response = exchange_with_service(*state.client, request);
  if (!response) return std::unexpected(response.error());
  return read_service_reply(*response, read_health);
}

nlohmann::ordered_json service_status(bool online, std::string_view message) {
  nlohmann::ordered_json reply;
  reply["online"] = online;
  reply["message"] = std::string(message);
  return reply;
}

}  // namespace

Result<nlohmann::ordered_json> activate_vpn(PairingState& state) {
  // On failure the event gets the reason activation_failed and keeps outcome error.
  core::DiagnosticEvent event("connection.activate", "error");
  const Result<SessionStatus> status = activate_session_vpn(state);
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
  // A failed request does not make the command fail. It becomes online false with the request's
  // own sentence, and the event keeps outcome error.
  if (!health) return service_status(false, health.error().sentence());
  if (health->ok && !health->usb_transport_ready) {
    event.set_outcome("ok");
    return service_status(true, "Servidor seguro disponível.");
  }
  return service_status(false, "Versão do servidor incompatível.");
}

// Hands straight to the install-page opener, whose error, if any, is the reply.
Result<void> open_vpn_download() { return vpn::open_vpn_install_page(); }

}  // namespace kivo::pairing
