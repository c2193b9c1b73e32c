/*
 * Checks hex encoding and decoding. Each byte becomes two digits, high nibble first, in the chosen
 * case. The appending variants keep what the string already held, and empty input gives empty
 * output. Decoding accepts either case but refuses odd lengths, non-hex characters, a 0x prefix
 * and surrounding spaces.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace kivo::base {
namespace {

TEST(Hex, TwoDigitsPerByteHighNibbleFirst) {
  const std::array<std::uint8_t, 3> bytes{0x00, 0xAB, 0x10};
  EXPECT_EQ(hex_lower(bytes), "00ab10");
  std::string upper = "tag:";
  append_hex_upper(bytes, upper);
  EXPECT_EQ(upper, "tag:00AB10");
  std::string lower = "x";
  append_hex_lower(bytes, lower);
  EXPECT_EQ(lower, "x00ab10");
  EXPECT_EQ(hex_lower(std::string_view("\xff\x01", 2)), "ff01");
}

TEST(Hex, EmptyGivesEmpty) {
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>()), "");
  std::string out = "keep";
  append_hex_upper({}, out);
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>());
}

TEST(HexDecode, EitherCaseEvenLengthOnly) {
  EXPECT_EQ(hex_decode("00aB10"), (std::vector<std::uint8_t>{0x00, 0xAB, 0x10}));
  for (const std::string_view bad : {"0", "abc", "0g", "0x10", " 00", "00 "}) {
    EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kivo::base
