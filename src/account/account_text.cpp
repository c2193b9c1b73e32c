/*
 * Trims Unicode white space, finds control characters and normalizes e-mails, decoding one UTF-8
 * sequence at a time through the base decoder.
 */
#include "account/account_text.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace kivo::account {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the valid UTF-8 sequence text[start, end).
std::optional<char32_t> code_point(std::string_view text) {
  const auto decoded = base::decode_utf8(text);
  if (!decoded || decoded->size() != 1) return std::nullopt;
  return (*decoded)[0];
}

// The length of the UTF-8 sequence that starts with lead, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    // Stops at a byte that cannot lead a sequence, or at a sequence cut off by the end, and leaves
    // the rest untrimmed.
    const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (length == 0 || length > text.size()) break;
    const auto c = code_point(text.substr(0, length));
    if (!c || !base::is_unicode_white_space(*c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Walks back over at most three continuation bytes to find the last sequence's start. For text
    // ending in the three-byte U+3000, start lands two bytes before the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    const auto c = code_point(text.substr(start));
    if (!c || !base::is_unicode_white_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool has_control_char(std::string_view text) {
  const auto decoded = base::decode_utf8(text);
  // Text that is not valid UTF-8 reports true.
  if (!decoded) return true;
  return std::ranges::any_of(*decoded, [](char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  });
}

std::string normalize_email(std::string_view email) {
  return lower_case(trim_white_space(email));
}

// The 254 limit counts bytes, not characters.
bool is_usable_email(std::string_view email) {
  return !email.empty() && email.size() <= 254 && email.find('@') != std::string_view::npos;
}

}  // namespace kivo::account
