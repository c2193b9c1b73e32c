// Ed25519 as the update manifest needs it: whether a public key decodes to a curve point at all,
// and the strict verification that refuses non-canonical scalars and small-order points.
#pragma once

#include <cstdint>
#include <span>

namespace kivo::update {

// True when the 32 bytes decode to a point of the curve (RFC 8032, 5.1.3): y below the field
// prime and a square root for x. A point of small order decodes.
bool ed25519_key_decodes(std::span<const std::uint8_t, 32> public_key);

// True when signature verifies message under public_key in the strict form: s below the group
// order, R canonical and not of small order, the key canonical and not of small order, and
// [s]B = R + [k]A.
bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key,
                           std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature);

}  // namespace kivo::update
