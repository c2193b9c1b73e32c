#include "remote/input_checks.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "base/text.h"
#include "remote/input_keys.h"

namespace kivo::remote {
namespace {

Result<void> check_text(const std::string& text) {
  if (!input_text_within_rules(text)) {
    return error_from_static("O texto recebido excedeu o limite ou contém controles inválidos.");
  }
  return {};
}

// The event's own rule; true for the kinds that also need a usable layout.
Result<bool> check_own_rule(const InputEvent& event, const CaptureLayout& layout) {
  return std::visit(
      [&layout](const auto& e) -> Result<bool> {
        using Kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Kind, InputMove>) {
          if (auto mapped = map_pointer_position(e.x, e.y, layout); !mapped) {
            return std::unexpected(mapped.error());
          }
          return false;
        } else if constexpr (std::is_same_v<Kind, InputButton>) {
          if (!mouse_button_index(e.button)) {
            return error_from_static("Botão de mouse não suportado.");
          }
          return true;
        } else if constexpr (std::is_same_v<Kind, InputWheel>) {
          if (e.delta < -max_wheel_delta || e.delta > max_wheel_delta) {
            return error_from_static("O deslocamento da roda excedeu o limite.");
          }
          return true;
        } else if constexpr (std::is_same_v<Kind, InputKey>) {
          if (!key_scan_code(e.code)) {
            return error_from_static("Tecla física não suportada.");
          }
          return true;
        } else if constexpr (std::is_same_v<Kind, InputText>) {
          if (auto ok = check_text(e.text); !ok) {
            return std::unexpected(ok.error());
          }
          return true;
        } else {
          return false;  // a release passes whatever the layout
        }
      },
      event);
}

std::int32_t rounded_position(double fraction) {
  // round() halves away from zero; 0..1 × 65535 always fits.
  return static_cast<std::int32_t>(std::round(fraction * 65535.0));
}

}  // namespace

bool input_text_within_rules(std::string_view text) {
  if (text.size() > max_input_text_bytes) return false;
  const auto points = base::decode_utf8(text);
  if (!points) return false;
  for (char32_t cp : *points) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

bool layout_usable_for_input(const CaptureLayout& l) {
  constexpr std::int64_t max_edge = std::numeric_limits<std::int32_t>::max();
  return l.virtual_width >= 1 && l.virtual_width <= max_virtual_side && l.virtual_height >= 1 &&
         l.virtual_height <= max_virtual_side && l.frame_width >= 1 &&
         l.frame_width <= max_frame_width && l.frame_height >= 1 &&
         l.frame_height <= max_frame_height &&
         std::int64_t{l.origin_x} + l.virtual_width <= max_edge &&
         std::int64_t{l.origin_y} + l.virtual_height <= max_edge;
}

Result<AbsolutePosition> map_pointer_position(double x, double y, const CaptureLayout& layout) {
  if (!layout_usable_for_input(layout) || !std::isfinite(x) || !std::isfinite(y) || x < 0 ||
      x > 1 || y < 0 || y > 1) {
    return error_from_static(invalid_pointer_sentence);
  }
  return AbsolutePosition{rounded_position(x), rounded_position(y)};
}

Result<void> check_input_for_layout(const InputEvent& event, const CaptureLayout& layout) {
  auto needs_layout = check_own_rule(event, layout);
  if (!needs_layout) {
    return std::unexpected(needs_layout.error());
  }
  if (*needs_layout && !layout_usable_for_input(layout)) {
    return error_from_static(invalid_layout_sentence);
  }
  return {};
}

std::u16string utf16_units(std::string_view text) {
  std::u16string units;
  for (char32_t cp : base::decode_utf8(text).value_or(std::u32string{})) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

}  // namespace kivo::remote
