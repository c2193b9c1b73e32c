/*
 * UTF-8 reading and writing built on one decoder, next_char, which every character-level helper
 * calls in a loop that advances pos until the text ends. An invalid sequence decodes to U+FFFD,
 * and append_utf8 writes it back out, so strip_control_chars, sanitize_display_name and utf8_lossy
 * always produce well-formed UTF-8. is_valid_utf8 and decode_utf8 use the decoder's valid flag
 * instead.
 */
#include "base/text.h"

#include <cstdint>

namespace kivo::base {

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Reads one character at pos and moves pos past it. An ill-formed sequence yields U+FFFD, clears
// *valid when given, and consumes its maximal subpart: the lead byte and the continuation bytes
// that could still have completed a well-formed sequence (at least one byte), as Unicode
// recommends.
char32_t next_char(std::string_view text, std::size_t& pos, bool* valid = nullptr) {
  // pos must be below text.size() on entry; every caller's loop condition guarantees this.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  // Only the first continuation byte has a narrowed range; for example, after E0 it must be
  // A0..BF, so E0 80 is refused as an overlong form.
  std::uint8_t low = 0x80;  // range of the first continuation byte
  std::uint8_t high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    ++pos;
    if (valid != nullptr) *valid = false;
    return replacement_char;
  }
  std::size_t i = 1;
  for (; i < length; ++i) {
    if (pos + i >= text.size()) break;
    const std::uint8_t next = byte(pos + i);
    const std::uint8_t min = i == 1 ? low : std::uint8_t{0x80};
    const std::uint8_t max = i == 1 ? high : std::uint8_t{0xBF};
    if (next < min || next > max) break;
    // Example: C3 A9 gives value 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
    value = (value << 6) | (next & 0x3Fu);
  }
  // On a break, i bytes are consumed. E2 82 at the end of the text consumes two bytes and yields
  // one U+FFFD, while E0 80 consumes only E0, so 80 is read next as its own U+FFFD.
  pos += i;
  if (i == length) return value;
  if (valid != nullptr) *valid = false;
  return replacement_char;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_direction_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool is_token_text(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string strip_control_chars(std::string_view value, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  // kept counts only the characters written, so with limit 0 the result is empty, and skipped
  // control characters never use up the limit.
  for (std::size_t pos = 0; pos < value.size() && kept < limit;) {
    const char32_t c = next_char(value, pos);
    // U+FFFD from an invalid sequence is not a control character, so it is kept and counted.
    if (is_control(c)) continue;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

void sanitize_display_name(std::string_view text, std::string& dest) {
  dest.reserve(dest.size() + text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    append_utf8(dest, is_control(c) || is_direction_format(c) ? U' ' : c);
  }
}

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  // The loop stops at the first invalid sequence, because next_char clears valid.
  for (std::size_t pos = 0; pos < text.size() && valid;) next_char(text, pos, &valid);
  return valid;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::u32string out;
  // Each character takes at least one byte, so text.size() is an upper bound on the count.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Example: 0x20AC takes the three-byte branch: E0 | 2 = E2, 80 | (0x82 & 0x3F) = 82, 80 | 0x2C =
  // AC.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_char;
  const auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, next_char(text, pos));
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // count rises once per next_char call, so E2 82 at the end counts as one character.
  for (std::size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

std::string_view trim_ascii_whitespace(std::string_view text) {
  constexpr std::string_view spaces = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(spaces);
  // An empty or all-whitespace text returns an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(spaces);
  // Example: "  ab " gives first 2 and last 3, so substr(2, 2) is "ab".
  return text.substr(first, last - first + 1);
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace kivo::base
