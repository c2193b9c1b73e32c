// Sealing of small data at rest for the current user: bytes sealed here can be opened again only
// by the same user on the same machine, and only with the same entropy. The entropy names what
// the data is for (it binds the sealed bytes to one purpose); it is never a key.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "base/secret.h"

namespace kivo::platform {

// Why sealing or opening failed; for the journal, never for a sentence.
enum class ProtectionFault {
  key_unavailable,  // the user's sealing secret cannot be read or created safely
  malformed,        // not sealed bytes of this facility (too short, unknown format)
  rejected,         // authentication failed: another user, another entropy or altered bytes
  cipher_failed,    // the cipher library failed
};

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // The sealed form of plaintext, bound to entropy.
  virtual std::expected<base::Secret, ProtectionFault> protect(
      std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> entropy) const = 0;

  // The plaintext of sealed bytes, when they were sealed for this user with this entropy and
  // not altered since.
  virtual std::expected<base::Secret, ProtectionFault> unprotect(
      std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> entropy) const = 0;
};

}  // namespace kivo::platform
