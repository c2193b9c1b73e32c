/*
 * Encodes and decodes Base64 in the standard and URL-safe alphabets. Both writers share encode,
 * which turns each three bytes into four digits and then handles a one- or two-byte tail. Both
 * readers share decode_digits, which works only on unpadded digits. base64_decode checks and
 * strips the padding first; base64url_decode passes its text straight through, so any '=' there
 * fails as a character outside the alphabet.
 */
#include "base/base64.h"

#include <array>

#include "base/bytes.h"

namespace kivo::base {

namespace {

struct Alphabet {
  std::string_view digits;
  bool padded;
};

constexpr Alphabet standard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true};
constexpr Alphabet url_safe{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false};

std::string encode(std::span<const std::uint8_t> bytes, const Alphabet& alphabet) {
  std::string out;
  // Reserves room for the padded length. Example: 5 bytes give (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                                bytes[i + 2];
    // Shifts of 18, 12, 6 and 0 take the four 6-bit digits, most significant first.
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet.digits[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One leftover byte gives two digits and "==", two give three digits and "=". The missing low
  // bytes are zero, so the unused bits are zero. Example: "A" (0x41) gives group 0x410000, digits
  // 16 and 16, so "QQ==".
  std::uint32_t group = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
  out.push_back(alphabet.digits[(group >> 18) & 63]);
  out.push_back(alphabet.digits[(group >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet.digits[(group >> 6) & 63]);
  if (alphabet.padded) out.append(rest == 1 ? "==" : "=");
  return out;
}

std::array<std::int8_t, 256> value_table(const Alphabet& alphabet) {
  std::array<std::int8_t, 256> table{};
  // -1 marks every byte value that is not a digit of the alphabet.
  table.fill(-1);
  for (std::size_t v = 0; v < alphabet.digits.size(); ++v) {
    table[static_cast<std::uint8_t>(alphabet.digits[v])] = static_cast<std::int8_t>(v);
  }
  return table;
}

// Decodes the unpadded digits; refuses a stray character, a dangling single digit and set bits
// in the part of the last digit that carries no byte, so only canonical text is accepted.
std::optional<std::vector<std::uint8_t>> decode_digits(std::string_view digits,
                                                       const Alphabet& alphabet) {
  static const auto standard_table = value_table(standard);
  static const auto url_table = value_table(url_safe);
  // The padded flag picks the table, because only the standard alphabet is padded. Both tables are
  // built once.
  const auto& table = alphabet.padded ? standard_table : url_table;

  // A length of 1 mod 4 leaves a single digit, which holds six bits and cannot make a byte.
  if (digits.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : digits) {
    const int v = table[static_cast<std::uint8_t>(c)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    bit_count += 6;
    // Each time eight or more bits are held, one byte is emitted and its bits are dropped, so at
    // most six bits stay pending.
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // Leftover bits must be zero. Example: "QR" gives 16 then 1041; 1041 >> 4 = 0x41 is emitted, the
  // remaining bits are 1, so the text is refused.
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, standard); }
std::string base64_encode(std::string_view bytes) { return encode(byte_span(bytes), standard); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  // The padding must be exactly what the digits need: "QUI=" and "QQ==", not "QQ=A" or "QUI".
  const std::size_t needed = (4 - digits.size() % 4) % 4;
  if (needed != padding) return std::nullopt;
  return decode_digits(digits, standard);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, url_safe); }
std::string base64url_encode(std::string_view bytes) { return encode(byte_span(bytes), url_safe); }

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_digits(text, url_safe);
}

}  // namespace kivo::base
