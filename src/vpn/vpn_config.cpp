/*
 * Reads the session service's JSON reply into a VpnConfig, then validate_vpn_config checks it
 * against fixed rules before use. The rules are a /32 local address, both addresses in the product
 * network and of one session pair, exactly the peer and hub routes, an endpoint from the build's
 * list, the fixed MTU and keepalive, and a 32-byte key. The endpoint list is split from one build
 * text at compile time.
 */
#include "vpn/vpn_config.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json.h"
#include "kivo/build_config.h"

namespace kivo::vpn {

namespace {

// The build gives the endpoints as one text, separated by semicolons; the build refuses any
// other count than three.
constexpr std::array<std::string_view, 3> split_endpoints(std::string_view text) {
  // Runs three times, each time taking the text up to the next ';'. Once no ';' remains, the rest
  // goes in whole and later slots stay empty. For "a;b;c" the parts are "a", "b" and "c".
  std::array<std::string_view, 3> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t end = text.find(';');
    out[i] = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

constexpr bool three_endpoints(std::string_view text) {
  // Needs exactly two separators and three non-empty parts, so "a;;c" and "a;b;c;" both fail.
  if (std::count(text.begin(), text.end(), ';') != 2) return false;
  const auto parts = split_endpoints(text);
  return std::none_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); });
}

// Evaluated at compile time, so a wrong endpoint list stops the build instead of failing at run
// time.
static_assert(three_endpoints(kivo::build::vpn_endpoints),
              "KIVO_VPN_ENDPOINTS must name exactly three endpoints");
constexpr std::array<std::string_view, 3> build_endpoints =
    split_endpoints(kivo::build::vpn_endpoints);

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name) {
  const auto* member = base::find_member(object, name);
  return member == nullptr ? std::nullopt : base::json_string(*member);
}

std::optional<std::uint16_t> u16_member(const nlohmann::json& object, std::string_view name) {
  const auto* member = base::find_member(object, name);
  if (member == nullptr) return std::nullopt;
  // Out-of-range or non-integer values count as missing, so the whole config is refused.
  const auto value = base::json_integer(*member, 0, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::vector<std::string>> string_array_member(const nlohmann::json& object,
                                                            std::string_view name) {
  const auto* member = base::find_member(object, name);
  // A single non-string entry refuses the whole array. An empty array passes here and is refused
  // later by the route check.
  if (member == nullptr || !member->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : *member) {
    auto text = base::json_string(entry);
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  return out;
}

constexpr std::string_view host_suffix = "/32";

}  // namespace

const std::array<std::string_view, 3>& accepted_vpn_endpoints() { return build_endpoints; }

std::optional<VpnConfig> read_vpn_config(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto address = string_member(value, "address");
  auto peer_address = string_member(value, "peerAddress");
  auto server_public_key = string_member(value, "serverPublicKey");
  auto endpoint = string_member(value, "endpoint");
  auto allowed_ips = string_array_member(value, "allowedIps");
  const auto mtu = u16_member(value, "mtu");
  const auto keepalive = u16_member(value, "persistentKeepalive");
  // All seven members must be present and well typed; no partial config is produced.
  if (!address || !peer_address || !server_public_key || !endpoint || !allowed_ips || !mtu ||
      !keepalive) {
    return std::nullopt;
  }
  return VpnConfig{std::move(*address),  std::move(*peer_address), std::move(*server_public_key),
                   std::move(*endpoint), std::move(*allowed_ips),  *mtu,
                   *keepalive};
}

Result<Ipv4Address> check_vpn_address(std::string_view text) {
  const auto address = parse_ipv4(text);
  if (!address) return error_from_static("Endereço VPN inválido.");
  if (!in_product_network(*address)) return error_from_static("Endereço fora da rede Kivo.");
  return *address;
}

Result<void> validate_vpn_config(const VpnConfig& config) {
  std::string_view address = config.address;
  // Only the local address carries the suffix, and it is stripped before the address check.
  if (!address.ends_with(host_suffix)) return error_from_static("A VPN exige um endereço /32.");
  address.remove_suffix(host_suffix.size());
  const auto local = check_vpn_address(address);
  if (!local) return std::unexpected(local.error());
  const auto peer = check_vpn_address(config.peer_address);
  if (!peer) return std::unexpected(peer.error());
  if (!is_session_pair(*local, *peer)) {
    return error_from_static("O par VPN não pertence à mesma sessão.");
  }

  // The only routes allowed are the peer and the hub as /32 hosts, in either order, with nothing
  // else. The peer route is built from the parsed address, so it is compared in format_ipv4's
  // form.
  const std::string peer_route = format_ipv4(*peer) + std::string(host_suffix);
  const std::string hub_route = std::string(hub_address) + std::string(host_suffix);
  const auto& routes = config.allowed_ips;
  const bool routes_allowed =
      routes.size() == 2 && ((routes[0] == peer_route && routes[1] == hub_route) ||
                             (routes[0] == hub_route && routes[1] == peer_route));
  const auto& endpoints = accepted_vpn_endpoints();
  // An exact string match against the three build endpoints, with no host or port normalisation.
  const bool endpoint_allowed =
      std::find(endpoints.begin(), endpoints.end(), config.endpoint) != endpoints.end();
  if (!routes_allowed || !endpoint_allowed || config.mtu != tunnel_mtu ||
      config.persistent_keepalive != tunnel_keepalive_seconds) {
    return error_from_static("A configuração VPN contém rotas ou parâmetros não permitidos.");
  }

  // The key is checked last, so a config failing an earlier rule reports that sentence instead of
  // a key problem.
  const auto key = base::base64_decode(config.server_public_key);
  if (!key || key->size() != 32) return error_from_static("Chave pública VPN inválida.");
  return {};
}

}  // namespace kivo::vpn
