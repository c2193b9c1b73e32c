// Base64 in its two alphabets (RFC 4648). The readers take only the canonical form: exactly what
// the matching writer produces, so one value has one text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::base {

// Standard alphabet (+ /), padded with '=' to a multiple of four.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Refuses a length that is not a multiple of four, missing or extra padding, padding anywhere
// but at the end, whitespace, characters outside the standard alphabet (the URL-safe '-' and '_'
// included) and non-zero unused bits in the last character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet (- _), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Refuses any '=', a length of 1 modulo 4, whitespace, characters outside the URL-safe alphabet
// ('+' and '/' included) and non-zero unused bits in the last character.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace kivo::base
