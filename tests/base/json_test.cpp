/*
 * Checks the strict JSON parsers and the typed accessors over their results. Each parse case runs
 * through both the plain and the insertion-ordered parser with the same limits, and both must give
 * the same outcome. So the two share every rule: no duplicate member names in any object, nothing
 * but whitespace after the value, a bound on container nesting, and valid UTF-8 and escapes. The
 * accessors are then tried on both value kinds for inclusive ranges, exact names and refusal of
 * other types.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kivo::base {
namespace {

// Gives depth arrays, each holding the next; depth 0 gives the empty string.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Each level is an object whose only member "a" holds the next level, ending in 1: depth 2 gives
// {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

struct Case {
  std::string text;
  std::optional<JsonFault> fault;  // none: accepted
};

// With a fault expected, each parser must fail with exactly that fault, otherwise both must
// succeed. ASSERT leaves this helper before error() could be read from a result that holds a
// value.
void check(const Case& c, JsonLimits limits = {}) {
  const auto plain = parse_json_strict(c.text, limits);
  const auto ordered = parse_ordered_json_strict(c.text, limits);
  if (c.fault) {
    ASSERT_FALSE(plain.has_value()) << c.text;
    EXPECT_EQ(plain.error(), *c.fault) << c.text;
    ASSERT_FALSE(ordered.has_value()) << c.text;
    EXPECT_EQ(ordered.error(), *c.fault) << c.text;
  } else {
    EXPECT_TRUE(plain.has_value()) << c.text;
    EXPECT_TRUE(ordered.has_value()) << c.text;
  }
}

TEST(ParseJsonStrict, RefusesDuplicateMembersAtAnyLevel) {
  const Case cases[] = {
      {R"({"a":1,"a":2})", JsonFault::duplicate_member},
      {R"({"a":1,"b":{"c":1,"c":1}})", JsonFault::duplicate_member},
      {R"([{"x":[{"k":1,"k":null}]}])", JsonFault::duplicate_member},
      {R"({"a":{"a":1}})", std::nullopt},           // same name at different levels
      {R"([{"a":1},{"a":2}])", std::nullopt},       // same name in sibling objects
      {R"({"a":1,"A":2,"a ":3})", std::nullopt},    // names compare exactly
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseJsonStrict, RefusesDataAfterTheValue) {
  // A NUL after the value counts as data, not as an end of text: "{}\n\0" fails although only
  // whitespace precedes the NUL, while a NUL inside an array is a syntax fault instead.
  const Case cases[] = {
      {R"({"a":1} {"b":2})", JsonFault::trailing_data},
      {R"({"a":1}x)", JsonFault::trailing_data},
      {"1 2", JsonFault::trailing_data},
      {std::string("{}\n\0", 4), JsonFault::trailing_data},
      {std::string("{}\0{\"a\":1}", 10), JsonFault::trailing_data},  // NUL is not an end
      {std::string("[1,\0 2]", 7), JsonFault::syntax},
      {"{\"a\":1} \r\n\t", std::nullopt},
      {" \n{\"a\":1}", std::nullopt},
  };
  for (const auto& c : cases) check(c);
  // Trailing whitespace is accepted by default; with allow_trailing_whitespace off, even one
  // newline after the value is trailing data, while the bare value still parses.
  check({"{\"a\":1}\n", JsonFault::trailing_data}, {.allow_trailing_whitespace = false});
  check({"{\"a\":1}", std::nullopt}, {.allow_trailing_whitespace = false});
}

TEST(ParseJsonStrict, BoundsTheNesting) {
  // The default bound is 64 levels for arrays and objects alike: 64 parse and 65 fail. A depth far
  // past the bound gives too_deep as well.
  check({nested_arrays(64), std::nullopt});
  check({nested_arrays(65), JsonFault::too_deep});
  check({nested_objects(64), std::nullopt});
  check({nested_objects(65), JsonFault::too_deep});
  check({nested_arrays(100'000), JsonFault::too_deep});
  // Depth counts containers, not scalars: with max_depth 2 an object holding an array is allowed,
  // and one array more is too deep.
  check({R"({"a":[1]})", std::nullopt}, {.max_depth = 2});
  check({R"({"a":[[1]]})", JsonFault::too_deep}, {.max_depth = 2});
  // With max_depth 0 a bare scalar still parses, but even an empty array is too deep.
  check({"7", std::nullopt}, {.max_depth = 0});
  check({"[]", JsonFault::too_deep}, {.max_depth = 0});
}

TEST(ParseJsonStrict, RefusesBrokenText) {
  // Empty or blank text is a syntax fault, as is a lone surrogate escape, while raw bytes inside a
  // string that are not valid UTF-8 give not_utf8; the accented word shows that valid multi-byte
  // text passes.
  const Case cases[] = {
      {"", JsonFault::syntax},
      {"  ", JsonFault::syntax},
      {R"({"a":})", JsonFault::syntax},
      {R"({"a":1)", JsonFault::syntax},
      {R"({"a":1,})", JsonFault::syntax},
      {R"(["\ud800"])", JsonFault::syntax},  // lone surrogate escape
      {"[\"\xff\"]", JsonFault::not_utf8},
      {"[\"\xC0\xAF\"]", JsonFault::not_utf8},
      {"[\"\xED\xA0\x80\"]", JsonFault::not_utf8},
      {"[\"Conceição\"]", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseJsonStrict, BuildsTheDocument) {
  const auto plain = parse_json_strict(R"({"z":[1,-2,3.5,"t",true,null,{"k":{}}],"a":"b"})");
  ASSERT_TRUE(plain.has_value());
  // The plain result must equal the library's own parse of the same text.
  EXPECT_EQ(*plain, nlohmann::json::parse(R"({"z":[1,-2,3.5,"t",true,null,{"k":{}}],"a":"b"})"));

  const auto ordered = parse_ordered_json_strict(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(ordered.has_value());
  // nlohmann::json sorts its keys, so only the ordered form dumps z before a and y before b, at
  // every level.
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(JsonAccessors, IntegerIsRangeCheckedAndRefusesOtherTypes) {
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  struct IntCase {
    std::string text;
    std::int64_t min;
    std::int64_t max;
    std::optional<std::int64_t> expected;
  };
  // Bounds are inclusive at both ends. Only numbers written as integers qualify: 1.0 and 1e2 are
  // refused though their values are whole, as are booleans, strings and null. 2^64-1 parses but
  // lies above the int64 range, so it is refused even with the widest bounds.
  const IntCase cases[] = {
      {"5", 0, 10, 5},
      {"0", 0, 10, 0},
      {"10", 0, 10, 10},
      {"11", 0, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {"-1", -5, 10, -1},
      {"1.0", 0, 10, std::nullopt},
      {"1e2", 0, 1000, std::nullopt},
      {"true", 0, 10, std::nullopt},
      {"\"5\"", 0, 10, std::nullopt},
      {"null", 0, 10, std::nullopt},
      {"9223372036854775807", i64_min, i64_max, i64_max},
      {"-9223372036854775808", i64_min, i64_max, i64_min},
      {"18446744073709551615", i64_min, i64_max, std::nullopt},
      {"3", -10, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(json_integer(*value, c.min, c.max), c.expected) << c.text;
    // The same case on an ordered_json copy must give the same answer from that overload.
    EXPECT_EQ(json_integer(nlohmann::ordered_json(*value), c.min, c.max), c.expected) << c.text;
  }
}

TEST(JsonAccessors, UnsignedIntegersReachTwoToTheSixtyFourMinusOne) {
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  struct UnsignedCase {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  // json_unsigned covers the whole uint64 range up to its max argument, inclusive. 2^63, past
  // int64, is accepted. 2^64 still parses but is refused by the accessor, and a max of 2^32-1
  // stops at 4294967295. Negative, fractional, exponent, boolean and string values give nothing.
  const UnsignedCase cases[] = {
      {"0", u64_max, 0},
      {"18446744073709551615", u64_max, u64_max},
      {"18446744073709551616", u64_max, std::nullopt},
      {"9223372036854775808", u64_max, 9223372036854775808u},
      {"-1", u64_max, std::nullopt},
      {"1.0", u64_max, std::nullopt},
      {"1e2", u64_max, std::nullopt},
      {"true", u64_max, std::nullopt},
      {"\"7\"", u64_max, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967295u, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(json_unsigned(*value, c.max), c.expected) << c.text;
    EXPECT_EQ(json_unsigned(nlohmann::ordered_json(*value), c.max), c.expected) << c.text;
  }
}

TEST(JsonAccessors, MembersByExactName) {
  const auto value = parse_json_strict(R"({"name":"x","on":false,"n":1})");
  ASSERT_TRUE(value.has_value());
  // find_member matches names exactly, so "Name" is not found, and it gives nullptr for any value
  // that is not an object.
  ASSERT_NE(find_member(*value, "name"), nullptr);
  EXPECT_EQ(json_string(*find_member(*value, "name")), "x");
  EXPECT_EQ(json_bool(*find_member(*value, "on")), false);
  EXPECT_EQ(find_member(*value, "Name"), nullptr);
  EXPECT_EQ(find_member(nlohmann::json::array({1}), "name"), nullptr);
  // The typed accessors give nothing rather than converting: the number 1 is neither a string nor
  // a bool.
  EXPECT_EQ(json_string(*find_member(*value, "n")), std::nullopt);
  EXPECT_EQ(json_bool(*find_member(*value, "n")), std::nullopt);

  // members_within holds when every member name is in the allowed list; allowed names that do not
  // occur are fine, but a member left out of the list fails it.
  EXPECT_TRUE(members_within(*value, {"name", "on", "n", "extra"}));
  EXPECT_FALSE(members_within(*value, {"name", "on"}));
  // A value that is not an object fails even with an empty list, while an empty object passes.
  EXPECT_FALSE(members_within(nlohmann::json::array(), {}));
  EXPECT_TRUE(members_within(nlohmann::ordered_json::object(), {}));
}

}  // namespace
}  // namespace kivo::base
