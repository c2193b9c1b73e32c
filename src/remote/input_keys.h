// The technician's physical key names and mouse button names, as the keyboard and mouse records
// of the desktop need them: PC set-1 scan codes (some keys extended), a few keys by virtual key.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/input_injector.h"

namespace kivo::remote {

// Exactly one of scan_code and virtual_key is non-zero.
struct PhysicalKey {
  std::uint16_t scan_code = 0;
  std::uint16_t virtual_key = 0;
  bool extended = false;

  bool operator==(const PhysicalKey&) const = default;
};

// The key of a code name of the W3C UI Events `code` attribute; nothing for any other text
// (another letter case included).
std::optional<PhysicalKey> key_scan_code(std::string_view code);

// The keyboard record pressing or releasing the key.
platform::KeyboardInput key_input(const PhysicalKey& key, bool down);

struct MouseButton {
  std::string_view name;
  std::uint32_t press_flag;
  std::uint32_t release_flag;
  std::uint32_t mouse_data;
  std::uint16_t virtual_key;  // for the local check
};

inline constexpr MouseButton mouse_buttons[] = {
    {"left", platform::mouse_left_down, platform::mouse_left_up, 0, 0x01},
    {"right", platform::mouse_right_down, platform::mouse_right_up, 0, 0x02},
    {"middle", platform::mouse_middle_down, platform::mouse_middle_up, 0, 0x04},
    {"back", platform::mouse_x_down, platform::mouse_x_up, 1, 0x05},
    {"forward", platform::mouse_x_down, platform::mouse_x_up, 2, 0x06},
};

// The index of a button name (exact, lower case) in mouse_buttons; nothing for any other.
std::optional<std::uint8_t> mouse_button_index(std::string_view name);

// The mouse record pressing or releasing the button of an index.
platform::MouseInput button_input(std::uint8_t index, bool down);

}  // namespace kivo::remote
