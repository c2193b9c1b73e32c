// The text of a tunnel's WireGuard configuration file. It carries the private key, so it lives
// in a Secret and is wiped once written.
#pragma once

#include "base/secret.h"
#include "vpn/vpn_config.h"
#include "vpn/vpn_state.h"

namespace kivo::vpn {

// UTF-8 without byte-order mark, each line ended by one line feed:
//   [Interface] / PrivateKey / Address / MTU / (empty) / [Peer] / PublicKey / AllowedIPs /
//   Endpoint / PersistentKeepalive
// with the values as received (the routes joined by ", ").
base::Secret tunnel_config_text(const VpnState& state, const VpnConfig& config);

}  // namespace kivo::vpn
