/*
 * Builds the WireGuard configuration text in a Secret, line by line. The private key comes from
 * the state and every other value from the received configuration.
 */
#include "vpn/tunnel_config.h"

#include <string>

#include "base/base64.h"

namespace kivo::vpn {

base::Secret tunnel_config_text(const VpnState& state, const VpnConfig& config) {
  base::Secret text;
  const auto line = [&text](std::string_view head, std::string_view value) {
    text.append(head);
    text.append(value);
    text.append("\n");
  };

  text.append("[Interface]\n");
  std::string private_key = base::base64_encode(state.private_key.span());
  line("PrivateKey = ", private_key);
  // The base64 copy of the key is a plain string, so it is wiped as soon as it has been appended.
  base::wipe(private_key);
  line("Address = ", config.address);
  line("MTU = ", std::to_string(config.mtu));
  text.append("\n[Peer]\n");
  line("PublicKey = ", config.server_public_key);
  std::string routes;
  for (const auto& route : config.allowed_ips) {
    if (!routes.empty()) routes += ", ";
    routes += route;
  }
  line("AllowedIPs = ", routes);
  line("Endpoint = ", config.endpoint);
  line("PersistentKeepalive = ", std::to_string(config.persistent_keepalive));
  return text;
}

}  // namespace kivo::vpn
