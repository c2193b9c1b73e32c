// Strict reading of JSON from services, scripts and channels, and small typed accessors for
// reading records member by member with exact names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::base {

enum class JsonFault {
  syntax,            // not JSON (lone surrogate escapes and an empty text included)
  duplicate_member,  // an object names the same member twice, at any level
  too_deep,          // more nested arrays and objects than JsonLimits::max_depth
  trailing_data,     // anything but allowed whitespace after the value
  not_utf8,          // the text is not well-formed UTF-8
};

struct JsonLimits {
  // Most arrays and objects open at once: "{}" and "[1]" have depth 1, "[[1]]" depth 2, a lone
  // scalar depth 0.
  std::size_t max_depth = 64;
  // Whether spaces, tabs and line breaks may follow the value. Whitespace before the value is
  // always allowed, as is a leading UTF-8 byte order mark.
  bool allow_trailing_whitespace = true;
};

// One JSON value, refusing duplicate member names, nesting deeper than the limit, trailing
// data and text that is not UTF-8.
std::expected<nlohmann::json, JsonFault> parse_json_strict(std::string_view text,
                                                           JsonLimits limits = {});
// The same, keeping members in the order of the text.
std::expected<nlohmann::ordered_json, JsonFault> parse_ordered_json_strict(std::string_view text,
                                                                           JsonLimits limits = {});

// The member of an object by exact name; null when value is not an object or has no such member.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view name);
const nlohmann::ordered_json* find_member(const nlohmann::ordered_json& value,
                                          std::string_view name);

// True when value is an object and every one of its member names is in allowed.
bool members_within(const nlohmann::json& value, std::initializer_list<std::string_view> allowed);
bool members_within(const nlohmann::ordered_json& value,
                    std::initializer_list<std::string_view> allowed);

// An integer in [min, max]; nothing for floats (1.0 included), booleans, other types, or a
// value out of range.
std::optional<std::int64_t> json_integer(const nlohmann::json& value, std::int64_t min,
                                         std::int64_t max);
std::optional<std::int64_t> json_integer(const nlohmann::ordered_json& value, std::int64_t min,
                                         std::int64_t max);

// An unsigned integer in [0, max], up to 2^64-1; nothing for negatives, floats (1.0 included),
// booleans, other types, or a value above max.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value,
                                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
std::optional<std::uint64_t> json_unsigned(const nlohmann::ordered_json& value,
                                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// The text of a JSON string; nothing for any other type.
std::optional<std::string> json_string(const nlohmann::json& value);
std::optional<std::string> json_string(const nlohmann::ordered_json& value);

// The value of a JSON boolean; nothing for any other type.
std::optional<bool> json_bool(const nlohmann::json& value);
std::optional<bool> json_bool(const nlohmann::ordered_json& value);

}  // namespace kivo::base
