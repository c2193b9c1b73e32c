/*
 * new_pairing_session validates the reply's token, stores the tunnel configuration into the
 * prepared VPN state and merges the reply into a fresh status. refresh_session_view recomputes the
 * view's derived fields from the VPN and USB records. usb_session_endpoints gates USB operations
 * and returns the endpoints built by session_tunnel_scope. Expiry and confirmation times come from
 * pairing_clock, which is the platform's installed clock when there is one and the system clock
 * otherwise.
 */
#include "pairing/pairing_session.h"

#include <algorithm>
#include <utility>

#include "base/random.h"
#include "pairing/session_merge.h"
#include "platform/platform.h"

namespace kivo::pairing {

namespace {

constexpr std::size_t least_token_size = 16;

// Only visible ASCII may go into the Authorization header that carries the token.
bool is_visible_ascii(std::string_view text) {
  // The bounds exclude space, control characters and DEL. They also exclude every byte of a
  // multi-byte UTF-8 character, whether char is signed (negative) or unsigned (0x80 and up).
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

base::Clock& pairing_clock() {
  base::Clock* clock = platform::current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

bool session_unexpired(const SessionStatus& status, const base::Clock& clock) {
  // The comparison is strict. Example: expires_at 1000 at unix time 1000 gives false, so the
  // session counts as expired in its last second.
  return status.expires_at > static_cast<std::uint64_t>(clock.unix_seconds());
}

Result<PairingSession> new_pairing_session(Authenticated reply, vpn::VpnState prepared,
                                           std::string_view edition) {
  // Both token checks run before store_vpn_config, so a bad token fails without writing any tunnel
  // configuration.
  if (reply.token.size() < least_token_size) {
    return error_from_static("Resposta de autenticação inválida.");
  }
  if (!is_visible_ascii(reply.token.view())) {
    return error_from_static("O servidor enviou uma resposta incompatível.");
  }
  if (auto stored = vpn::store_vpn_config(prepared, reply.session.vpn); !stored) {
    return std::unexpected(stored.error());
  }
  PairingSession session{
      .vpn = std::move(prepared),
      .usb = {},
      .token = std::move(reply.token),
      .status = {},
      .published_names = std::nullopt,
      .confirmed_at = pairing_clock().now(),
      .remote_credential = std::nullopt,
      .local_id = base::random_hex(16),
  };
  if (auto merged = merge_session_reply(session, std::move(reply.session), edition); !merged) {
    return std::unexpected(merged.error());
  }
  return session;
}

void refresh_session_view(PairingSession& session) {
  auto& view = session.status;
  view.vpn_status = std::string(vpn::vpn_status_word(session.vpn.status));
  // With no addresses both IPs are cleared, so the view never keeps stale tunnel addresses.
  if (const auto addresses = vpn::vpn_addresses(session.vpn)) {
    view.virtual_ip = addresses->local;
    view.peer_ip = addresses->peer;
  } else {
    view.virtual_ip.reset();
    view.peer_ip.reset();
  }
  const auto& attachments = session.usb.attachments;
  // Every condition must hold, and at least one attachment must be verified. A record with no
  // attachments therefore always gives false.
  view.usb_transport_ready =
      view.mode == "usb" && view.status == "approved" && view.network_ready &&
      session.vpn.status == vpn::VpnStatus::connected &&
      std::any_of(attachments.begin(), attachments.end(),
                  [](const UsbAttachment& attachment) { return attachment.verified; });
}

Result<UsbConnection> session_tunnel_scope(const PairingSession& session) {
  const auto& view = session.status;
  // The checks run in a fixed order, so the error names the first piece missing: local IP, remote
  // IP, tunnel name, then session id.
  if (!view.virtual_ip) return error_from_static("IP VPN local indisponível.");
  const auto local = vpn::parse_ipv4(*view.virtual_ip);
  if (!local) return error_from_static("IP VPN local inválido.");
  if (!view.peer_ip) return error_from_static("IP VPN remoto indisponível.");
  const auto peer = vpn::parse_ipv4(*view.peer_ip);
  if (!peer) return error_from_static("IP VPN remoto inválido.");
  if (!session.vpn.tunnel_name) return error_from_static("Interface VPN indisponível.");
  if (!view.session_id) return error_from_static("Sessão indisponível.");
  return UsbConnection{*session.vpn.tunnel_name, *view.session_id, *local, *peer};
}

Result<UsbConnection> usb_session_endpoints(const PairingSession& session) {
  const auto& view = session.status;
  if (view.mode != "usb") {
    return error_from_static("Este atendimento é de acesso remoto e não permite operações USB.");
  }
  // The endpoints are built only for an approved, unexpired USB session whose network is ready and
  // whose VPN is connected.
  if (view.status != "approved" || !view.network_ready ||
      session.vpn.status != vpn::VpnStatus::connected || !session_unexpired(view, pairing_clock())) {
    return error_from_static("USB remoto exige a sessão aprovada e os dois túneis VPN confirmados.");
  }
  auto connection = session_tunnel_scope(session);
  if (!connection) return connection;
  // The connection is validated as well, and its error is passed through unchanged.
  if (auto valid = validate_usb_connection(*connection); !valid) {
    return std::unexpected(valid.error());
  }
  return connection;
}

}  // namespace kivo::pairing
