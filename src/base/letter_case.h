// Letter case: the full Unicode lower-case form of a text, and comparisons that ignore the case
// of ASCII letters only (the rule of Windows identifiers, paths and hexadecimal texts).
#pragma once

#include <string>
#include <string_view>

namespace kivo::base {

// The full Unicode lower-case form of a UTF-8 text, without regard to any language.
std::string lower_case(std::string_view text);

// Equal when ASCII letters are compared without regard to case; every other byte exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with ASCII letters upper-cased (lower-cased); every other byte unchanged.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace kivo::base
