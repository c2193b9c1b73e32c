// Cryptographic primitives over OpenSSL 3 libcrypto: SHA-256, HMAC-SHA256, Ed25519, X25519 and
// constant-time comparison. Failures of the library itself (out of memory) are programming or
// system errors and abort; wrong inputs give false or nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.h"

namespace kivo::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);

// SHA-256 over data given in pieces.
class Sha256Hasher {
 public:
  Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  ~Sha256Hasher();

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // The digest of everything given since construction or the last finish(); the hasher then
  // starts over empty.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// True when signature is a valid Ed25519 signature (RFC 8032, pure) of message by public_key.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);
// The public key of a 32-byte Ed25519 private key (seed), and the signature of message with it.
std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> private_key);
std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t, 32> private_key,
                                          std::span<const std::uint8_t> message);

struct X25519KeyPair {
  Secret private_key;  // 32 bytes, clamped as WireGuard keys are
  std::array<std::uint8_t, 32> public_key;
};

// A new key pair from the operating system's random generator. The private key is clamped
// (byte 0 &= 248, byte 31 &= 127, byte 31 |= 64) so that it reads the same in WireGuard.
X25519KeyPair x25519_generate();
std::array<std::uint8_t, 32> x25519_public_key(std::span<const std::uint8_t, 32> private_key);
// The 32-byte shared secret; nothing when the peer key is a low-order point (all-zero result).
std::optional<Secret> x25519_shared(std::span<const std::uint8_t, 32> private_key,
                                    std::span<const std::uint8_t, 32> peer_public);

// True when a and b have the same length and bytes; time independent of the contents.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kivo::base
