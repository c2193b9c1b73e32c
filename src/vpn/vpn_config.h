// The tunnel parameters the session service hands out with an approved session, how they are
// read from its reply, and the strict validation they pass before anything uses them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "vpn/ipv4.h"

namespace kivo::vpn {

struct VpnConfig {
  std::string address;        // this computer's tunnel address followed by "/32"
  std::string peer_address;   // the other computer's tunnel address, bare
  std::string server_public_key;  // standard base64 of the service's 32-byte key
  std::string endpoint;       // host:port of the service
  std::vector<std::string> allowed_ips;
  std::uint16_t mtu = 0;
  std::uint16_t persistent_keepalive = 0;

  bool operator==(const VpnConfig&) const = default;
};

// The service's tunnel host inside the product network; the only route besides the peer.
inline constexpr std::string_view hub_address = "10.78.0.1";
inline constexpr std::uint16_t tunnel_mtu = 1280;
inline constexpr std::uint16_t tunnel_keepalive_seconds = 25;

// The three endpoints the program accepts, fixed when the program is built.
const std::array<std::string_view, 3>& accepted_vpn_endpoints();

// The members address, peerAddress, serverPublicKey, endpoint (strings), allowedIps (array of
// strings), mtu and persistentKeepalive (integers 0 to 65535) of a JSON object, by exact name;
// other members are ignored. Nothing when value is not an object, a member is missing or one
// has the wrong type. Repeated members are refused by the strict reader that parsed the text.
std::optional<VpnConfig> read_vpn_config(const nlohmann::json& value);

// A dotted-decimal IPv4 address inside the product network: "Endereço VPN inválido." when it
// does not parse, "Endereço fora da rede Kivo." when it lies outside.
Result<Ipv4Address> check_vpn_address(std::string_view text);

// Checks the config in a fixed order and answers the sentence of the first failure.
Result<void> validate_vpn_config(const VpnConfig& config);

}  // namespace kivo::vpn
