#include "remote/input_validation.h"

#include <cmath>
#include <type_traits>

#include "remote/input_checks.h"
#include "remote/input_keys.h"

namespace kivo::remote {
namespace {

constexpr std::size_t max_key_code_bytes = 32;

bool fraction_ok(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

bool key_code_ok(std::string_view code) {
  if (code.empty() || code.size() > max_key_code_bytes) return false;
  for (char c : code) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool text_ok(std::string_view text) { return !text.empty() && input_text_within_rules(text); }

bool event_ok(const InputEvent& event) {
  return std::visit(
      [](const auto& e) {
        using Kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Kind, InputMove>) {
          return fraction_ok(e.x) && fraction_ok(e.y);
        } else if constexpr (std::is_same_v<Kind, InputButton>) {
          return mouse_button_index(e.button).has_value();
        } else if constexpr (std::is_same_v<Kind, InputWheel>) {
          // Compared without negating, so the smallest 32-bit value cannot overflow.
          return e.delta >= -max_wheel_delta && e.delta <= max_wheel_delta;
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
