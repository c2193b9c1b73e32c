// A data protection stand-in whose sealed form is readable: "sealed:" + entropy + "\n" +
// plaintext. Opening checks the prefix and the entropy, so a wrong entropy still fails, and
// tests can write sealed files of any size by hand. It remembers the size of what it was asked
// to open last.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/data_protection.h"

namespace kivo::test_support {

class FakeDataProtection final : public platform::DataProtection {
 public:
  std::expected<base::Secret, platform::ProtectionFault> protect(
      std::span<const std::uint8_t> plaintext,
      std::span<const std::uint8_t> entropy) const override;
  std::expected<base::Secret, platform::ProtectionFault> unprotect(
      std::span<const std::uint8_t> sealed,
      std::span<const std::uint8_t> entropy) const override;

  // The sealed form of plaintext for entropy, as protect() writes it.
  static std::string seal(std::string_view plaintext, std::string_view entropy);

  // Size of the input of the last unprotect call; SIZE_MAX before any.
  std::size_t last_unprotect_size() const { return last_unprotect_size_; }

 private:
  mutable std::atomic<std::size_t> last_unprotect_size_{static_cast<std::size_t>(-1)};
};

}  // namespace kivo::test_support
