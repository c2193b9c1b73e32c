/*
 * Checks Secret, a byte buffer whose moved-from side is left empty and whose contents survive
 * growth, shrinking and appends of its own bytes. Copying goes through clone, which gives separate
 * storage, and equality compares every byte. Also covered are wipe for strings and byte arrays,
 * and the random byte and hex generators.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/random.h"

namespace kivo::base {
namespace {

TEST(Secret, MovedFromIsEmpty) {
  Secret a = Secret::from("token");
  Secret b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the state after a move is the point
  EXPECT_EQ(a.view(), "");
  EXPECT_EQ(b.view(), "token");

  Secret c = Secret::from("old");
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.view(), "token");
}

TEST(Secret, KeepsItsBytesAcrossGrowthAndShrinking) {
  Secret s;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = std::to_string(i) + ",";
    s.append(piece);
    expected += piece;
  }
  EXPECT_EQ(s.view(), expected);
  // Shrinking keeps the first bytes; growing again pads with zero bytes rather than bringing back
  // the old ones, so after resize(3) and then resize(5) the tail is two NULs.
  s.resize(3);
  EXPECT_EQ(s.view(), expected.substr(0, 3));
  s.resize(5);
  EXPECT_EQ(s.view(), expected.substr(0, 3) + std::string(2, '\0'));
  s.assign(std::string_view("novo"));
  EXPECT_EQ(s.view(), "novo");
  s.clear();
  EXPECT_TRUE(s.empty());
  // The size constructor gives that many zero bytes.
  EXPECT_EQ(Secret(4).view(), std::string(4, '\0'));
}

TEST(Secret, AcceptsItsOwnBytes) {
  Secret s = Secret::from("abc");
  std::string expected = "abc";
  for (int i = 0; i < 5; ++i) {
    s.append(s.span());  // grows while reading itself
    expected += expected;
  }
  EXPECT_EQ(s.view(), expected);
  // Assigning from a subspan of itself: bytes 3 to 5 of the doubled text are "abc", and they
  // survive being written over the buffer they come from.
  s.assign(s.span().subspan(3, 3));
  EXPECT_EQ(s.view(), "abc");
}

TEST(Secret, EqualityAndClone) {
  const Secret a = Secret::from("senha");
  const Secret copy = a.clone();
  EXPECT_TRUE(copy == a);
  EXPECT_EQ(copy.view(), "senha");
  // The clone holds its own storage, not the original's bytes.
  EXPECT_NE(copy.data(), a.data());
  // Equality compares length and every byte, so a case change or a shorter value differs, and two
  // empty secrets are equal.
  EXPECT_FALSE(a == Secret::from("senhA"));
  EXPECT_FALSE(a == Secret::from("senh"));
  EXPECT_TRUE(Secret() == Secret::from(""));
}

TEST(Wipe, ClearsTextAndBytes) {
  std::string text = "password that outgrows the small-string buffer";
  wipe(text);
  EXPECT_TRUE(text.empty());
  std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  // wipe empties a string but keeps an array's size, setting every byte to zero.
  wipe(bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{}));
}

TEST(Random, FillsAndFormats) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  const std::string a = random_hex(16);
  // random_hex takes a byte count and writes two lowercase digits per byte: 16 bytes give 32
  // characters.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, random_hex(16));  // 2^-128 chance of a false failure
}

}  // namespace
}  // namespace kivo::base
