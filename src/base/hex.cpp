/*
 * Encodes bytes as hex text through one loop that looks up each nibble in a sixteen-character
 * digit table, and decodes hex text two characters at a time, giving nothing for the whole text at
 * the first bad pair.
 */
#include "base/hex.h"

#include "base/bytes.h"

namespace kivo::base {

namespace {

void append_hex(std::span<const std::uint8_t> bytes, std::string& out, std::string_view digits) {
  out.reserve(out.size() + bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high nibble comes first: 0xA7 gives digits[10] then digits[7], so "a7" with the
    // lowercase table.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex_lower(bytes, out);
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(byte_span(bytes));
}

void append_hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
  append_hex(bytes, out, "0123456789abcdef");
}

void append_hex_upper(std::span<const std::uint8_t> bytes, std::string& out) {
  append_hex(bytes, out, "0123456789ABCDEF");
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // Refusing an odd length up front keeps text[i + 1] in range for every pair the loop reads.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // << binds tighter than |, so "7f" gives 7 << 4 | 15 = 127.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace kivo::base
