/*
 * Implements the readable sealing scheme. protect() builds the sealed text with seal().
 * unprotect() rebuilds the header that seal() gives for an empty plaintext and the given entropy,
 * rejects input that does not start with it, and returns the rest.
 */
#include "support/fake_data_protection.h"

namespace kivo::test_support {
namespace {

// Reinterprets the bytes as characters without copying, so the view is only valid while the
// caller's span data lives.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string FakeDataProtection::seal(std::string_view plaintext, std::string_view entropy) {
  return "sealed:" + std::string(entropy) + "\n" + std::string(plaintext);
}

std::expected<base::Secret, platform::ProtectionFault> FakeDataProtection::protect(
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> entropy) const {
  return base::Secret::from(seal(text_of(plaintext), text_of(entropy)));
}

std::expected<base::Secret, platform::ProtectionFault> FakeDataProtection::unprotect(
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> entropy) const {
  // Recorded before the header check, so a rejected input still updates the size the test reads.
  last_unprotect_size_ = sealed.size();
  // With empty plaintext, seal() yields just the header: entropy "k" gives "sealed:k\n" (9
  // characters), so "sealed:k\nabc" opens to "abc".
  const std::string header = seal("", text_of(entropy));
  const std::string_view text = text_of(sealed);
  if (!text.starts_with(header)) return std::unexpected(platform::ProtectionFault::rejected);
  return base::Secret::from(text.substr(header.size()));
}

}  // namespace kivo::test_support
