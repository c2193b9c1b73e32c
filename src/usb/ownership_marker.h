// The fixed text that only firewall rules this program created carry at the start of their
// description, directly followed by the rule's name. Every script that writes or checks a session
// rule compares it byte for byte, letter case included.
#pragma once

#include <string_view>

namespace kivo::usb {

inline constexpr std::string_view ownership_marker = "KivoUSB-owned:";
static_assert(ownership_marker.size() == 14);

}  // namespace kivo::usb
