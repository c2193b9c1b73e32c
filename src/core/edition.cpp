/*
 * Keeps the process edition in one atomic byte where 0 means unset and any other value is the
 * edition plus one, so the cell can be claimed once and read back.
 */
#include "core/edition.h"

#include <atomic>

namespace kivo::core {
namespace {

// 0 while empty, otherwise the edition's value plus one.
std::atomic<std::uint8_t> stored_edition{0};

}  // namespace

std::string_view edition_word(Edition edition) {
  return edition == Edition::technician ? "technician" : "client";
}

bool set_edition(Edition edition) {
  std::uint8_t empty = 0;
  // This succeeds only while the cell still holds 0. A second call finds the stored value, fails
  // and keeps the first edition.
  return stored_edition.compare_exchange_strong(
      empty, static_cast<std::uint8_t>(static_cast<std::uint8_t>(edition) + 1));
}

std::optional<Edition> current_edition() {
  const std::uint8_t value = stored_edition.load();
  if (value == 0) return std::nullopt;
  return static_cast<Edition>(value - 1);
}

namespace test_hooks {
void reset_edition_for_tests() { stored_edition.store(0); }
}  // namespace test_hooks

}  // namespace kivo::core
