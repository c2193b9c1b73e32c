// IPv4 addresses of the product network 10.78.0.0/16 and the rule that makes two of them the
// pair of one session: host parts 1 and 2 of one /30 that is not the network's first.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::vpn {

struct Ipv4Address {
  std::uint32_t value = 0;  // the four octets, first octet in the highest byte

  auto operator<=>(const Ipv4Address&) const = default;
};

// Four decimal numbers 0 to 255 separated by dots, without leading zeros, signs or blanks.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);
// Dotted decimal, the form parse_ipv4 reads.
std::string format_ipv4(Ipv4Address address);

// First two octets 10 and 78, last two not both 0.
bool in_product_network(Ipv4Address address);

// True when a and b are the two tunnel ends of one session: both in 10.78.0.0/16, different,
// inside the same /30, that /30 not the network's first, and each address's two lowest bits
// equal to 1 or 2.
bool is_session_pair(Ipv4Address a, Ipv4Address b);

}  // namespace kivo::vpn
