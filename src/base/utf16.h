// UTF-16 as the Windows side stores its texts (registry values): little-endian bytes to units,
// and units to UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::base {

// The units of UTF-16LE bytes; nothing for an odd number of bytes.
std::optional<std::vector<char16_t>> utf16le_units(std::span<const std::uint8_t> bytes);

// The UTF-8 text of UTF-16 units; nothing for an unpaired surrogate.
std::optional<std::string> utf8_of_utf16(std::span<const char16_t> units);

// The UTF-16LE bytes of a UTF-8 text, each invalid sequence written as U+FFFD.
std::vector<std::uint8_t> utf16le_of_utf8(std::string_view text);

}  // namespace kivo::base
