/*
 * Generates the session's private key from random bytes and derives the base64 public key from it.
 */
#include "vpn/vpn_keys.h"

#include <span>
#include <stdexcept>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/random.h"

namespace kivo::vpn {

base::Secret random_private_key() {
  base::Secret key(32);
  base::random_fill(key.span());
  return key;
}

std::string public_key_text(const base::Secret& private_key) {
  // Anything but 32 bytes throws std::invalid_argument instead of deriving a key.
  if (private_key.size() != 32) throw std::invalid_argument("a WireGuard private key has 32 bytes");
  const auto public_key =
      base::x25519_public_key(std::span<const std::uint8_t, 32>(private_key.data(), 32));
  return base::base64_encode(public_key);
}

}  // namespace kivo::vpn
