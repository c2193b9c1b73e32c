#include "vpn/ipv4.h"

namespace kivo::vpn {

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t octet = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // A fourth digit is refused outright, so a long digit run cannot overflow octet before the
      // 255 check.
      if (digits == 3) return std::nullopt;
      octet = octet * 10 + static_cast<std::uint32_t>(text[digits] - '0');
      ++digits;
    }
    // text.front() is still the octet's first digit at this point, so "01" is refused while "0" is
    // kept.
    if (digits == 0 || octet > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    text.remove_prefix(digits);
    value = value << 8 | octet;
  }
  if (!text.empty()) return std::nullopt;
  return Ipv4Address{value};
}

std::string format_ipv4(Ipv4Address address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out += std::to_string((address.value >> shift) & 0xFF);
  }
  return out;
}

namespace {

constexpr std::uint32_t product_prefix = 10u << 24 | 78u << 16;

bool in_product_slash16(Ipv4Address address) { return (address.value & 0xFFFF0000u) == product_prefix; }

}  // namespace

bool in_product_network(Ipv4Address address) {
  return in_product_slash16(address) && (address.value & 0xFFFFu) != 0;
}

bool is_session_pair(Ipv4Address a, Ipv4Address b) {
  const auto host_part = [](Ipv4Address address) { return address.value & 3u; };
  const auto block = [](Ipv4Address address) { return address.value & ~3u; };
  return in_product_slash16(a) && in_product_slash16(b) && a != b && block(a) == block(b) &&
         block(a) != product_prefix && (host_part(a) == 1 || host_part(a) == 2) &&
         (host_part(b) == 1 || host_part(b) == 2);
}

}  // namespace kivo::vpn
