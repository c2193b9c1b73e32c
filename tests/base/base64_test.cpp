#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::base {
namespace {

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<refused>");
}

struct Vector {
  std::string_view plain;
  std::string_view standard;
  std::string_view url;
};

// RFC 4648 section 10, plus bytes that tell the two alphabets apart.
const Vector vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
};

TEST(Base64, EncodesAndDecodesTheVectors) {
  for (const auto& v : vectors) {
    EXPECT_EQ(base64_encode(v.plain), v.standard);
    EXPECT_EQ(base64url_encode(v.plain), v.url);
    EXPECT_EQ(text_of(base64_decode(v.standard)), v.plain);
    EXPECT_EQ(text_of(base64url_decode(v.url)), v.plain);
  }
}

TEST(Base64, StandardRefusesNonCanonicalText) {
  for (const std::string_view bad : {
           "Zg",        // missing padding
           "Zg=",       // short padding
           "Zg===",     // extra padding
           "Zm8==",     // padding where a digit was needed
           "Zm9v====",  // a whole block of padding
           "Zg=a",      // padding inside
           "=Zg=",      // padding first
           "QR==",      // non-zero unused bits ("QQ==" is the canonical "A")
           "Zm9=",      // non-zero unused bits in a two-byte ending
           "-_8=",      // URL-safe alphabet
           "Zm9v Yg==", // whitespace inside
           "Zm9vYg==\n",
           " Zm9v",
           "Z",
       }) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(text_of(base64_decode("QQ==")), "A");
}

TEST(Base64, UrlSafeRefusesNonCanonicalText) {
  for (const std::string_view bad : {
           "Zg==",   // padding
           "Zm8=",   // padding
           "Z",      // dangling digit
           "Zm9vY",  // dangling digit after a block
           "QR",     // non-zero unused bits ("QQ" is the canonical "A")
           "+/8",    // standard alphabet
           "Zm 8",   // whitespace
           "Zm8\n",
       }) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(text_of(base64url_decode("QQ")), "A");
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::span<const std::uint8_t> part(all.data(), n);
    EXPECT_EQ(base64_decode(base64_encode(part)), std::vector(part.begin(), part.end()));
    EXPECT_EQ(base64url_decode(base64url_encode(part)), std::vector(part.begin(), part.end()));
  }
}

}  // namespace
}  // namespace kivo::base
