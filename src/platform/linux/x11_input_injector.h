// Synthetic input through the X server's XTest extension, over the calling thread's own
// connection. Absolute moves land on the root window's pixels; buttons 1-3 are left, middle and
// right, 8 and 9 back and forward, the wheel clicks buttons 4 and 5; keys go by their evdev
// keycode (scan code + 8, or a table for extended keys and those sent by virtual key); text goes
// through spare keycodes bound to the characters' Unicode keysyms.
#pragma once

#include "platform/input_injector.h"

namespace kivo::platform {

class X11InputInjector final : public InputInjector {
 public:
  std::uint32_t send_input(std::span<const SyntheticInput> inputs) override;
  bool key_down_locally(const KeyboardInput& key) override;
  bool button_down_locally(std::uint16_t virtual_key) override;
};

// The evdev keycode of a keyboard record that names a key (not text); 0 when there is none.
unsigned x11_keycode(const KeyboardInput& key);

}  // namespace kivo::platform
