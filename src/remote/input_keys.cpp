#include "remote/input_keys.h"

#include <charconv>

namespace kivo::remote {
namespace {

struct NamedKey {
  std::string_view code;
  PhysicalKey key;
};

constexpr PhysicalKey scan(std::uint16_t code) { return {code, 0, false}; }
constexpr PhysicalKey extended(std::uint16_t code) { return {code, 0, true}; }
constexpr PhysicalKey virtual_key(std::uint16_t code) { return {0, code, false}; }

// Every name but the function keys, which follow one rule (function_key).
constexpr NamedKey named_keys[] = {
    {"Escape", scan(0x01)},
    {"Digit1", scan(0x02)}, {"Digit2", scan(0x03)}, {"Digit3", scan(0x04)},
    {"Digit4", scan(0x05)}, {"Digit5", scan(0x06)}, {"Digit6", scan(0x07)},
    {"Digit7", scan(0x08)}, {"Digit8", scan(0x09)}, {"Digit9", scan(0x0A)},
    {"Digit0", scan(0x0B)},
    {"Minus", scan(0x0C)}, {"Equal", scan(0x0D)}, {"Backspace", scan(0x0E)}, {"Tab", scan(0x0F)},
    {"KeyQ", scan(0x10)}, {"KeyW", scan(0x11)}, {"KeyE", scan(0x12)}, {"KeyR", scan(0x13)},
    {"KeyT", scan(0x14)}, {"KeyY", scan(0x15)}, {"KeyU", scan(0x16)}, {"KeyI", scan(0x17)},
    {"KeyO", scan(0x18)}, {"KeyP", scan(0x19)},
    {"BracketLeft", scan(0x1A)}, {"BracketRight", scan(0x1B)}, {"Enter", scan(0x1C)},
    {"ControlLeft", scan(0x1D)},
    {"KeyA", scan(0x1E)}, {"KeyS", scan(0x1F)}, {"KeyD", scan(0x20)}, {"KeyF", scan(0x21)},
    {"KeyG", scan(0x22)}, {"KeyH", scan(0x23)}, {"KeyJ", scan(0x24)}, {"KeyK", scan(0x25)},
    {"KeyL", scan(0x26)},
    {"Semicolon", scan(0x27)}, {"Quote", scan(0x28)}, {"Backquote", scan(0x29)},
    {"ShiftLeft", scan(0x2A)}, {"Backslash", scan(0x2B)},
    {"KeyZ", scan(0x2C)}, {"KeyX", scan(0x2D)}, {"KeyC", scan(0x2E)}, {"KeyV", scan(0x2F)},
    {"KeyB", scan(0x30)}, {"KeyN", scan(0x31)}, {"KeyM", scan(0x32)},
    {"Comma", scan(0x33)}, {"Period", scan(0x34)}, {"Slash", scan(0x35)},
    {"ShiftRight", scan(0x36)}, {"NumpadMultiply", scan(0x37)}, {"AltLeft", scan(0x38)},
    {"Space", scan(0x39)}, {"CapsLock", scan(0x3A)},
    {"NumLock", extended(0x45)},
    {"ScrollLock", scan(0x46)},
    {"Numpad7", scan(0x47)}, {"Numpad8", scan(0x48)}, {"Numpad9", scan(0x49)},
    {"NumpadSubtract", scan(0x4A)},
    {"Numpad4", scan(0x4B)}, {"Numpad5", scan(0x4C)}, {"Numpad6", scan(0x4D)},
    {"NumpadAdd", scan(0x4E)},
    {"Numpad1", scan(0x4F)}, {"Numpad2", scan(0x50)}, {"Numpad3", scan(0x51)},
    {"Numpad0", scan(0x52)}, {"NumpadDecimal", scan(0x53)},
    {"IntlBackslash", scan(0x56)},
    {"NumpadEnter", extended(0x1C)}, {"ControlRight", extended(0x1D)},
    {"NumpadDivide", extended(0x35)}, {"AltRight", extended(0x38)},
    {"Home", extended(0x47)}, {"ArrowUp", extended(0x48)}, {"PageUp", extended(0x49)},
    {"ArrowLeft", extended(0x4B)}, {"ArrowRight", extended(0x4D)},
    {"End", extended(0x4F)}, {"ArrowDown", extended(0x50)}, {"PageDown", extended(0x51)},
    {"Insert", extended(0x52)}, {"Delete", extended(0x53)},
    {"MetaLeft", extended(0x5B)}, {"MetaRight", extended(0x5C)},
    {"ContextMenu", extended(0x5D)},
    {"PrintScreen", virtual_key(0x2C)},
    {"Pause", virtual_key(0x13)},
};

// "F" and a number as it prints (no sign, no leading zero): 1..10 scan 0x3A + n, 11 and 12
// scan 0x57 and 0x58, 13..24 virtual key 0x6F + n.
std::optional<PhysicalKey> function_key(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F' || code[1] < '1' || code[1] > '9') {
    return std::nullopt;
  }
  unsigned n = 0;
  const auto [end, error] = std::from_chars(code.data() + 1, code.data() + code.size(), n);
  if (error != std::errc{} || end != code.data() + code.size()) {
    return std::nullopt;
  }
  if (n >= 1 && n <= 10) return scan(static_cast<std::uint16_t>(0x3A + n));
  if (n == 11) return scan(0x57);
  if (n == 12) return scan(0x58);
  if (n >= 13 && n <= 24) return virtual_key(static_cast<std::uint16_t>(0x6F + n));
  return std::nullopt;
}

}  // namespace

std::optional<PhysicalKey> key_scan_code(std::string_view code) {
  for (const auto& named : named_keys) {
    if (named.code == code) {
      return named.key;
    }
  }
  return function_key(code);
}

platform::KeyboardInput key_input(const PhysicalKey& key, bool down) {
  std::uint32_t flags = 0;
  if (key.extended) flags |= platform::key_extended;
  if (key.scan_code != 0) flags |= platform::key_scan_code;
  if (!down) flags |= platform::key_up;
  return {key.virtual_key, key.scan_code, flags};
}

std::optional<std::uint8_t> mouse_button_index(std::string_view name) {
  for (std::uint8_t i = 0; i < std::size(mouse_buttons); ++i) {
    if (mouse_buttons[i].name == name) {
      return i;
    }
  }
  return std::nullopt;
}

platform::MouseInput button_input(std::uint8_t index, bool down) {
  const MouseButton& b = mouse_buttons[index];
  return {0, 0, b.mouse_data, down ? b.press_flag : b.release_flag};
}

}  // namespace kivo::remote
