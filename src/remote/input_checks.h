// The checks an input passes before anything reaches the desktop: the pointer's position, the
// names and ranges of each kind, and a layout that positions can be mapped through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "remote/capture_layout.h"
#include "remote/input_event.h"

namespace kivo::remote {

inline constexpr std::string_view invalid_pointer_sentence = "A posição de mouse recebida é inválida.";
inline constexpr std::string_view invalid_layout_sentence = "A geometria da tela remota é inválida.";

// Limits an input event keeps on both ends of the control channel.
inline constexpr std::size_t max_input_text_bytes = 1024;
inline constexpr std::int32_t max_wheel_delta = 1200;

// Valid UTF-8 of at most max_input_text_bytes bytes (bytes, not characters) without C0 or C1
// control characters.
bool input_text_within_rules(std::string_view text);

// Sides within their limits and both far edges within the signed 32-bit range.
bool layout_usable_for_input(const CaptureLayout& layout);

struct AbsolutePosition {
  std::int32_t dx = 0;  // 0..65535 over the whole virtual desktop
  std::int32_t dy = 0;
  bool operator==(const AbsolutePosition&) const = default;
};

// x and y in 0..1 as absolute coordinates, rounding half away from zero.
Result<AbsolutePosition> map_pointer_position(double x, double y, const CaptureLayout& layout);

// The event's own rules, then (for buttons, wheel, keys and text) a usable layout.
Result<void> check_input_for_layout(const InputEvent& event, const CaptureLayout& layout);

// The text's UTF-16 code units, a character beyond the Basic Multilingual Plane as its two
// surrogates, high first. The text is valid UTF-8 (check_input_for_layout refuses the rest).
std::u16string utf16_units(std::string_view text);

}  // namespace kivo::remote
