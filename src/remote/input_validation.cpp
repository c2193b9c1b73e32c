#include "remote/input_validation.h"

#include <array>
#include <cmath>
#include <type_traits>

#include "base/text.h"

namespace kivo::remote {
namespace {

constexpr std::int32_t max_wheel_magnitude = 1200;
constexpr std::size_t max_key_code_bytes = 32;
constexpr std::size_t max_text_bytes = 1024;

bool fraction_ok(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

bool button_ok(std::string_view name) {
  constexpr std::array<std::string_view, 5> names{"left", "middle", "right", "back", "forward"};
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

bool key_code_ok(std::string_view code) {
  if (code.empty() || code.size() > max_key_code_bytes) return false;
  for (char c : code) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool text_ok(std::string_view text) {
  // Bytes, not characters: three-byte characters reach the limit three times sooner.
  if (text.empty() || text.size() > max_text_bytes) return false;
  const auto points = base::decode_utf8(text);
  if (!points) return false;
  for (char32_t cp : *points) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

bool event_ok(const InputEvent& event) {
  return std::visit(
      [](const auto& e) {
        using Kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Kind, InputMove>) {
          return fraction_ok(e.x) && fraction_ok(e.y);
        } else if constexpr (std::is_same_v<Kind, InputButton>) {
          return button_ok(e.button);
        } else if constexpr (std::is_same_v<Kind, InputWheel>) {
          // Compared without negating, so the smallest 32-bit value cannot overflow.
          return e.delta >= -max_wheel_magnitude && e.delta <= max_wheel_magnitude;
        } else if constexpr (std::is_same_v<Kind, InputKey>) {
          return key_code_ok(e.code);
        } else if constexpr (std::is_same_v<Kind, InputText>) {
          return text_ok(e.text);
        } else {
          return true;
        }
      },
      event);
}

}  // namespace

Result<void> validate_input_event(const InputEvent& event) {
  if (!event_ok(event)) return error_from_static(invalid_input_event_sentence);
  return {};
}

}  // namespace kivo::remote
