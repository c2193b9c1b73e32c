/*
 * Checks the crypto primitives against fixed vectors: SHA-256 in one shot and incremental,
 * HMAC-SHA-256, Ed25519 key derivation, signing and verification, X25519 scalar multiplication and
 * key agreement, and constant-time comparison. Two helpers turn hex text into a byte vector or a
 * fixed-size array. The positive cases compare lowercase hex or whole arrays. The negative cases
 * flip single bits, lengthen the message or supply low-order peer keys, and expect a refusal:
 * false from verify, an empty optional from x25519_shared.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/hex.h"

namespace kivo::base {
namespace {

// value() throws on malformed hex, so a typo in a vector fails the test instead of yielding a
// short array.
std::vector<std::uint8_t> bytes(std::string_view hex) { return hex_decode(hex).value(); }

// Decodes into an N-byte array. A wrong length is reported through EXPECT_EQ but the helper still
// returns: the bytes are truncated to N, or zero-filled up to N, so the test goes on.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex) {
  const auto b = bytes(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

TEST(Sha256, Abc) {
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The three updates, one of them empty, must match the one-shot digest. finish must also reset the
// hasher, since a second pass over "abc" gives the same digest.
TEST(Sha256, HasherMatchesOneShotAndStartsOver) {
  Sha256Hasher hasher;
  hasher.update("a");
  hasher.update(std::string_view());
  hasher.update(byte_span("bc"));
  EXPECT_EQ(hasher.finish(), sha256("abc"));
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), sha256("abc"));
}

// RFC 4231 test cases 1, 2 and 6.
TEST(HmacSha256, Rfc4231) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    std::string_view mac;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // Each case MACs its data under its key and compares the result in lowercase hex. The third key
  // is 131 bytes, longer than SHA-256's 64-byte block, so the key itself is hashed first.
  for (const auto& c : cases) EXPECT_EQ(hex_lower(hmac_sha256(c.key, byte_span(c.data))), c.mac);
}

// RFC 8032 section 7.1, TEST 1 (empty message) and TEST 2 (one byte).
struct Ed25519Case {
  std::string_view secret;
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};
const Ed25519Case ed25519_cases[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

// For each vector, the signature verifies, the public key derives from the secret, and signing
// reproduces the exact signature, which Ed25519's deterministic signing makes comparable byte for
// byte.
TEST(Ed25519, Rfc8032VectorsVerify) {
  for (const auto& c : ed25519_cases) {
    const auto key = fixed<32>(c.public_key);
    const auto message = bytes(c.message);
    const auto signature = fixed<64>(c.signature);
    EXPECT_TRUE(ed25519_verify(key, message, signature)) << c.signature;
    EXPECT_EQ(ed25519_public_key(fixed<32>(c.secret)), key);
    EXPECT_EQ(ed25519_sign(fixed<32>(c.secret), message), signature);
  }
}

TEST(Ed25519, AnyFlippedBitFails) {
  for (const auto& c : ed25519_cases) {
    const auto key = fixed<32>(c.public_key);
    const auto message = bytes(c.message);
    const auto signature = fixed<64>(c.signature);
    // Bits 0 and 255 are the first and last bits of the signature's first 32-byte half, and 256
    // and 511 are those of the second half; bit 7 is the top bit of byte 0.
    for (const std::size_t bit : {0u, 7u, 255u, 256u, 511u}) {
      auto bad = signature;
      // bit / 8 picks the byte and bit % 8 the bit within it; for example, bit 255 flips 0x80 in
      // byte 31.
      bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(ed25519_verify(key, message, bad)) << bit;
    }
    auto bad_key = key;
    // One flipped key bit, or one extra zero byte on the message, must also fail verification.
    bad_key[3] ^= 0x10;
    EXPECT_FALSE(ed25519_verify(bad_key, message, signature));
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(ed25519_verify(key, longer, signature));
  }
}

// RFC 7748 section 5.2 (the two single-step vectors) and section 6.1 (Diffie-Hellman).
TEST(X25519, Rfc7748ScalarMultiplication) {
  struct Case {
    std::string_view scalar;
    std::string_view u;
    std::string_view result;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    // x25519_shared returns an optional, and span() exposes the 32 shared bytes for the hex
    // comparison.
    const auto shared = x25519_shared(fixed<32>(c.scalar), fixed<32>(c.u));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(hex_lower(shared->span()), c.result);
  }
}

TEST(X25519, Rfc7748DiffieHellman) {
  const auto alice = fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto alice_public = x25519_public_key(alice);
  const auto bob_public = x25519_public_key(bob);
  EXPECT_EQ(hex_lower(alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_lower(bob_public),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto k1 = x25519_shared(alice, bob_public);
  const auto k2 = x25519_shared(bob, alice_public);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(hex_lower(k1->span()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combines its own private key with the other's public key and arrives at the same
  // secret.
  EXPECT_TRUE(*k1 == *k2);
}

TEST(X25519, LowOrderPeerKeyIsRefused) {
  const auto own = fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // Refusal is an empty optional rather than a shared value.
  EXPECT_FALSE(x25519_shared(own, std::array<std::uint8_t, 32>{}).has_value());  // u = 0
  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  EXPECT_FALSE(x25519_shared(own, one).has_value());  // u = 1
}

TEST(X25519, GeneratedPairIsClampedAndAgrees) {
  const auto a = x25519_generate();
  const auto b = x25519_generate();
  ASSERT_EQ(a.private_key.size(), 32u);
  // Clamping clears the low three bits of byte 0 and sets the top two bits of byte 31 to 01.
  EXPECT_EQ(a.private_key.data()[0] & 7, 0);
  EXPECT_EQ(a.private_key.data()[31] & 0xC0, 0x40);
  const std::span<const std::uint8_t, 32> a_private(a.private_key.data(), 32);
  const std::span<const std::uint8_t, 32> b_private(b.private_key.data(), 32);
  EXPECT_EQ(x25519_public_key(a_private), a.public_key);
  // Two calls must produce different key pairs, and the pairs must still agree with each other.
  EXPECT_NE(a.public_key, b.public_key);
  const auto k1 = x25519_shared(a_private, b.public_key);
  const auto k2 = x25519_shared(b_private, a.public_key);
  ASSERT_TRUE(k1 && k2);
  EXPECT_TRUE(*k1 == *k2);
}

TEST(ConstantTimeEqual, ComparesLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal(byte_span("abc"), byte_span("abc")));
  // Two empty spans compare equal. Inputs of different lengths are unequal even when one is a
  // prefix of the other.
  EXPECT_TRUE(constant_time_equal({}, {}));
  EXPECT_FALSE(constant_time_equal(byte_span("abc"), byte_span("abd")));
  EXPECT_FALSE(constant_time_equal(byte_span("abc"), byte_span("ab")));
}

}  // namespace
}  // namespace kivo::base
