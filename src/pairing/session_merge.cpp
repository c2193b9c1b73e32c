/*
 * Checks a RemoteStatus reply against the held session and copies it into the session's view only
 * when every check passes. The remote credential is taken out of the session first and stored
 * again only at the end, so any rejection leaves the session without one. reply_credential
 * decides, from mode, status and vpn, whether the reply must, may or must not carry a credential.
 */
#include "pairing/session_merge.h"

#include <array>
#include <optional>
#include <utility>

#include "pairing/remote_credential.h"

namespace kivo::pairing {

namespace {

// Any status outside these five words is treated as an incompatible protocol.
constexpr std::array<std::string_view, 5> status_words{"waiting", "pending", "approved", "rejected",
                                                       "closed"};

bool known_status(std::string_view status) {
  for (const auto word : status_words) {
    if (word == status) return true;
  }
  return false;
}

// The credential the reply yields: nothing for a reply that is not an approved remote one.
Result<std::optional<base::Secret>> reply_credential(RemoteStatus& reply) {
  const bool approved_remote = reply.mode == "remote" && reply.status == "approved";
  if (reply.remote_secret) {
    // A secret is accepted only in an approved remote reply that also carries a VPN configuration.
    if (!approved_remote || !reply.vpn) {
      return error_from_static("Credencial remota recebida fora da sessão aprovada.");
    }
    // A secret that fails to decode passes on the decoder's own sentence.
    auto credential = decode_remote_credential(std::string(reply.remote_secret->view()));
    if (!credential) return std::unexpected(credential.error());
    return std::optional<base::Secret>(std::move(*credential));
  }
  // An approved remote reply without a secret is an error. So a successful merge of such a reply
  // always leaves a credential stored.
  if (approved_remote) return error_from_static("Credencial de acesso remoto indisponível.");
  return std::optional<base::Secret>();
}

}  // namespace

Result<SessionStatus> merge_session_reply(PairingSession& session, RemoteStatus reply,
                                          std::string_view edition) {
  // Whatever follows, the session holds no credential until this merge stores one again.
  const std::optional<base::Secret> held = std::exchange(session.remote_credential, std::nullopt);
  auto& view = session.status;

  if (auto mode = check_service_mode(reply.mode); !mode) return std::unexpected(mode.error());
  // Each of these is refused, including usbTransportReady set to true, a session id over 128 bytes
  // and a peer label over 256 bytes.
  if (!known_status(reply.status) || reply.usb_transport_ready ||
      reply.session_id.size() > session_id_limit ||
      (reply.peer_label && reply.peer_label->size() > peer_label_limit)) {
    return error_from_static("O servidor usa uma versão incompatível do protocolo.");
  }
  // Identity is compared only once the view has a session id. The first merge sets it, and every
  // later reply must keep both the id and the mode.
  if (view.session_id && (*view.session_id != reply.session_id || view.mode != reply.mode)) {
    return error_from_static("O servidor alterou a identidade ou o modo da sessão.");
  }
  // A VPN configuration is accepted only with status approved.
  if (reply.vpn && reply.status != "approved") {
    return error_from_static("O servidor enviou configuração VPN antes da aprovação.");
  }
  auto credential = reply_credential(reply);
  if (!credential) return std::unexpected(credential.error());
  // A credential held before must equal the new one. A reply without a credential passes and
  // leaves none held.
  if (held && *credential && !(*held == **credential)) {
    return error_from_static("A credencial de acesso remoto mudou durante a sessão.");
  }
  std::optional<std::string> code;
  // Only the technician edition keeps the code, and only after it passes as five digits. For any
  // other edition the view's code is emptied.
  if (edition == "technician" && reply.code) {
    auto checked = check_join_code(*reply.code);
    if (!checked) return std::unexpected(checked.error());
    code = std::move(*checked);
  }
  // This is the last check. If storing the VPN configuration fails, no view field has been
  // changed.
  if (auto stored = vpn::store_vpn_config(session.vpn, reply.vpn); !stored) {
    return std::unexpected(stored.error());
  }

  session.remote_credential = std::move(*credential);
  // Records when the service last confirmed the session, taken from the pairing clock.
  session.confirmed_at = pairing_clock().now();
  view.mode = std::move(reply.mode);
  view.code = std::move(code);
  view.status = std::move(reply.status);
  view.session_id = std::move(reply.session_id);
  view.peer_label = std::move(reply.peer_label);
  view.expires_at = reply.expires_at;
  view.network_ready = reply.network_ready;
  refresh_session_view(session);
  // Returns a copy of the view, so the caller needs no lock to use it.
  return view;
}

}  // namespace kivo::pairing
