// One input of the technician for the customer's desktop, as the control channel and the
// viewer's command carry it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kivo::remote {

// The pointer at a fraction of the captured area's width and height (0 left or top, 1 right or
// bottom).
struct InputMove {
  double x = 0;
  double y = 0;
  bool operator==(const InputMove&) const = default;
};

// A mouse button by name ("left", "right", "middle", "back", "forward"), pressed or released.
struct InputButton {
  std::string button;
  bool down = false;
  bool operator==(const InputButton&) const = default;
};

// The vertical wheel, in the system's wheel units (120 a notch).
struct InputWheel {
  std::int32_t delta = 0;
  bool operator==(const InputWheel&) const = default;
};

// A physical key by its code name ("KeyA", "Enter", …), pressed or released.
struct InputKey {
  std::string code;
  bool down = false;
  bool operator==(const InputKey&) const = default;
};

// Text to type as Unicode characters (UTF-8).
struct InputText {
  std::string text;
  bool operator==(const InputText&) const = default;
};

// Let go of everything the remote side still holds.
struct InputRelease {
  bool operator==(const InputRelease&) const = default;
};

using InputEvent =
    std::variant<InputMove, InputButton, InputWheel, InputKey, InputText, InputRelease>;

}  // namespace kivo::remote
