/*
 * Builds the shared pairing state. The one-argument form supplies the pinned pairing client
 * settings and the build's service address. The three-argument form checks the trust anchor,
 * creates the HTTPS client, and fills a fresh state with the edition word, the client and the
 * address.
 */
#include "pairing/pairing_state.h"

#include "kivo/build_config.h"

namespace kivo::pairing {

Result<std::shared_ptr<PairingState>> new_pairing_state(std::string_view edition) {
  return new_pairing_state(edition, core::pinned_client_settings(core::PinnedClientKind::pairing),
                           build::session_service_url);
}

Result<std::shared_ptr<PairingState>> new_pairing_state(std::string_view edition,
                                                        const core::ClientSettings& settings,
                                                        std::string service_url) {
  // A pinned client needs exactly one PEM certificate. Checking it here gives the same
  // embedded-certificate error that the client factory reports below.
  if (settings.trust == core::TrustMode::pinned &&
      !core::is_single_certificate_pem(settings.trust_anchor_pem)) {
    return error_from_static("O certificado embarcado é inválido.");
  }
  auto client = core::HttpsClient::create(settings);
  if (!client) {
    if (client.error() == core::ClientFault::certificate_invalid) {
      return error_from_static("O certificado embarcado é inválido.");
    }
    return error_from_static("Não foi possível preparar a conexão segura.");
  }
  auto state = std::make_shared<PairingState>();
  state->role = std::string(edition);
  state->client = std::move(*client);
  state->service_url = std::move(service_url);
  return state;
}

}  // namespace kivo::pairing
