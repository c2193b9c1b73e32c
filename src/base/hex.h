// Hexadecimal text of bytes: two digits per byte, high nibble first, no separators, no prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::base {

// Two lowercase digits per byte; empty for no bytes.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// Appends two lowercase (upper: uppercase) digits per byte to out.
void append_hex_lower(std::span<const std::uint8_t> bytes, std::string& out);
void append_hex_upper(std::span<const std::uint8_t> bytes, std::string& out);

// The bytes of an even-length text of hexadecimal digits of either case; nothing for an odd
// length or any other character. An empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace kivo::base
