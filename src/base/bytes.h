// Views between text and bytes: the same memory seen as unsigned bytes or as characters.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kivo::base {

inline std::span<const std::uint8_t> byte_span(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_view(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kivo::base
