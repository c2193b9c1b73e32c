// Text helpers shared by every area: the token-character rule, removal and neutralising of
// control and direction-formatting characters, and UTF-8 reading and writing.
//
// Invalid UTF-8: the helpers that work on characters (strip_control_chars,
// sanitize_display_name, utf8_length) read the text with utf8_lossy rules, so each maximal
// invalid sequence counts as one U+FFFD REPLACEMENT CHARACTER and is written out as U+FFFD.
// Their result is therefore always valid UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::base {

// True when every byte is an ASCII letter, an ASCII digit, '-' or '_'. An empty text passes.
bool is_token_text(std::string_view text);

// The characters of value in order, skipping every control character (U+0000 to U+001F and
// U+007F to U+009F); skipped ones do not count; at most the first `limit` kept characters
// (code points). Nothing else is trimmed.
std::string strip_control_chars(std::string_view value, std::size_t limit);

// Appends text to dest with one space (U+0020) in place of each control character
// (U+0000-U+001F, U+007F-U+009F) and direction-formatting character (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069); every other character is copied unchanged. The appended text
// has as many characters as text. No trimming, no collapsing, no length limit.
void sanitize_display_name(std::string_view text, std::string& dest);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The code points of text, or nothing when text is not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of cp; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// text with every maximal invalid sequence replaced by U+FFFD (the substitution of maximal
// subparts that Unicode recommends).
std::string utf8_lossy(std::string_view text);

// The number of characters of text, each invalid sequence counting as one.
std::size_t utf8_length(std::string_view text);

// True for the characters Unicode gives the White_Space property (U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// text without leading and trailing ASCII spaces, tabs, line feeds, carriage returns, form feeds
// and vertical tabs.
std::string_view trim_ascii_whitespace(std::string_view text);

}  // namespace kivo::base
