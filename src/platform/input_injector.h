// Synthetic input on the interactive desktop, shaped like the system's own input records: mouse
// records (absolute moves over the whole virtual desktop in 0..65535, buttons, the wheel) and
// keyboard records (by scan code, by virtual key, or a UTF-16 unit of text), delivered in order.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

namespace kivo::platform {

// Mouse record flags.
inline constexpr std::uint32_t mouse_move = 0x0001;
inline constexpr std::uint32_t mouse_left_down = 0x0002;
inline constexpr std::uint32_t mouse_left_up = 0x0004;
inline constexpr std::uint32_t mouse_right_down = 0x0008;
inline constexpr std::uint32_t mouse_right_up = 0x0010;
inline constexpr std::uint32_t mouse_middle_down = 0x0020;
inline constexpr std::uint32_t mouse_middle_up = 0x0040;
inline constexpr std::uint32_t mouse_x_down = 0x0080;  // mouse_data: 1 back, 2 forward
inline constexpr std::uint32_t mouse_x_up = 0x0100;
inline constexpr std::uint32_t mouse_wheel = 0x0800;  // mouse_data: the signed delta, 120 a notch
inline constexpr std::uint32_t mouse_virtual_desk = 0x4000;
inline constexpr std::uint32_t mouse_absolute = 0x8000;

// Keyboard record flags.
inline constexpr std::uint32_t key_extended = 0x1;
inline constexpr std::uint32_t key_up = 0x2;
inline constexpr std::uint32_t key_unicode = 0x4;  // scan: one UTF-16 unit
inline constexpr std::uint32_t key_scan_code = 0x8;

struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;

  bool operator==(const MouseInput&) const = default;
};

struct KeyboardInput {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;

  bool operator==(const KeyboardInput&) const = default;
};

using SyntheticInput = std::variant<MouseInput, KeyboardInput>;

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Delivers the records in order and returns how many the system accepted (the first ones).
  virtual std::uint32_t send_input(std::span<const SyntheticInput> inputs) = 0;
  // Whether the customer holds down, on the physical keyboard, the key a keyboard record names
  // (its virtual key, or its scan code and extended flag).
  virtual bool key_down_locally(const KeyboardInput& key) = 0;
  // Whether the customer holds down the mouse button of a virtual key: 0x01 left, 0x02 right,
  // 0x04 middle, 0x05 back, 0x06 forward.
  virtual bool button_down_locally(std::uint16_t virtual_key) = 0;
};

}  // namespace kivo::platform
