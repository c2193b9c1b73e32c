// The session's WireGuard key pair: 32 random bytes as the private key and its X25519 public key
// (RFC 7748, the scalar clamped as X25519 prescribes) written in standard base64 with padding.
#pragma once

#include <string>

#include "base/secret.h"

namespace kivo::vpn {

// 32 bytes from the operating system's random generator (a generator failure ends the program:
// no session can be had without keys).
base::Secret random_private_key();

// The 44-character standard base64 text of the public key of a 32-byte private key.
std::string public_key_text(const base::Secret& private_key);

}  // namespace kivo::vpn
