#include "platform/linux/x11_input_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace kivo::platform {
namespace {

struct ExtendedKey {
  std::uint16_t scan;
  unsigned keycode;
};

// Extended scan codes whose evdev keycodes do not follow scan + 8.
constexpr ExtendedKey extended_keys[] = {
    {0x1C, 104}, {0x1D, 105}, {0x35, 106}, {0x38, 108}, {0x45, 77},  {0x47, 110},
    {0x48, 111}, {0x49, 112}, {0x4B, 113}, {0x4D, 114}, {0x4F, 115}, {0x50, 116},
    {0x51, 117}, {0x52, 118}, {0x53, 119}, {0x5B, 133}, {0x5C, 134}, {0x5D, 135},
};

// Text goes through keycodes that no key uses, each bound to one character's keysym and kept
// bound until another character needs the keycode: a client that reads the keyboard mapping
// only when it handles the key event still finds the character there. The bindings are undone
// when the thread's connection closes.
class SpareKeycodes {
 public:
  ~SpareKeycodes() {
    for (const auto& [keycode, keysym] : bound_) {
      if (keysym != NoSymbol) {
        bind(keycode, NoSymbol);
      }
    }
    if (display_ != nullptr) {
      XSync(display_, False);
    }
  }

  // The keycode carrying keysym, binding one when needed; 0 when none is free.
  unsigned keycode_for(Display* display, KeySym keysym) {
    if (display_ != display) {
      find_spares(display);
    }
    for (const auto& [keycode, bound] : bound_) {
      if (bound == keysym) {
        return keycode;
      }
    }
    if (bound_.empty()) {
      return 0;
    }
    auto& slot = bound_[next_];
    next_ = (next_ + 1) % bound_.size();
    slot.second = keysym;
    bind(slot.first, keysym);
    XSync(display_, False);
    return slot.first;
  }

 private:
  void find_spares(Display* display) {
    display_ = display;
    bound_.clear();
    next_ = 0;
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    int per_keycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_keycode);
    if (map == nullptr) {
      return;
    }
    // From the top: the highest keycodes are the least likely to belong to a real key.
    for (int keycode = high; keycode >= low; --keycode) {
      bool spare = true;
      for (int i = 0; i < per_keycode; ++i) {
        spare = spare && map[(keycode - low) * per_keycode + i] == NoSymbol;
      }
      if (spare) {
        bound_.emplace_back(static_cast<unsigned>(keycode), NoSymbol);
      }
    }
    XFree(map);
  }

  void bind(unsigned keycode, KeySym keysym) {
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(keycode), 2, both, 1);
  }

  Display* display_ = nullptr;
  std::vector<std::pair<unsigned, KeySym>> bound_;
  std::size_t next_ = 0;
};

// Per thread: its spare keycodes, the high surrogate waiting for its low half, and the keycode
// of the character typed last, released with its key-up.
struct TextState {
  SpareKeycodes spares;
  std::optional<std::uint16_t> high_surrogate;
  unsigned pressed = 0;
};

// Made after the thread's connection, so it goes first when the thread ends.
TextState& thread_text_state() {
  thread_local TextState state;
  return state;
}

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool send_text_unit(Display* display, const KeyboardInput& input) {
  TextState& text = thread_text_state();
  const std::uint16_t unit = input.scan;
  if ((input.flags & key_up) != 0) {
    if (text.pressed != 0 && !is_high_surrogate(unit)) {
      XTestFakeKeyEvent(display, text.pressed, False, CurrentTime);
      text.pressed = 0;
    }
    return true;
  }
  if (is_high_surrogate(unit)) {
    text.high_surrogate = unit;
    return true;
  }
  std::uint32_t code_point = unit;
  if (is_low_surrogate(unit)) {
    if (!text.high_surrogate) {
      return true;  // half a character: nothing to type
    }
    code_point = 0x10000 + ((std::uint32_t{*text.high_surrogate} - 0xD800) << 10) + (unit - 0xDC00);
  }
  text.high_surrogate.reset();
  const unsigned keycode = text.spares.keycode_for(display, 0x01000000 + code_point);
  if (keycode == 0) {
    return false;
  }
  XTestFakeKeyEvent(display, keycode, True, CurrentTime);
  text.pressed = keycode;
  return true;
}

bool send_key(Display* display, const KeyboardInput& input) {
  if ((input.flags & key_unicode) != 0) {
    return send_text_unit(display, input);
  }
  const unsigned keycode = x11_keycode(input);
  if (keycode == 0) {
    return false;
  }
  XTestFakeKeyEvent(display, keycode, (input.flags & key_up) == 0 ? True : False, CurrentTime);
  return true;
}

// The root's pixel for a position in 0..65535 over a side of `side` pixels.
int pixel_of(std::int32_t position, unsigned side) {
  const double d = std::clamp(position, 0, 65535);
  return static_cast<int>(std::lround(d * (side - 1) / 65535.0));
}

void click(Display* display, unsigned button, bool down) {
  XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
}

bool send_mouse(Display* display, const MouseInput& input) {
  if ((input.flags & mouse_move) != 0) {
    if ((input.flags & mouse_absolute) == 0) {
      return false;  // relative moves are never sent
    }
    const auto size = x11::root_size(display);
    if (!size) {
      return false;
    }
    XTestFakeMotionEvent(display, DefaultScreen(display), pixel_of(input.dx, size->width),
                         pixel_of(input.dy, size->height), CurrentTime);
  }
  constexpr std::pair<std::uint32_t, std::pair<unsigned, bool>> buttons[] = {
      {mouse_left_down, {1, true}},   {mouse_left_up, {1, false}},
      {mouse_right_down, {3, true}},  {mouse_right_up, {3, false}},
      {mouse_middle_down, {2, true}}, {mouse_middle_up, {2, false}},
  };
  for (const auto& [flag, action] : buttons) {
    if ((input.flags & flag) != 0) {
      click(display, action.first, action.second);
    }
  }
  if ((input.flags & (mouse_x_down | mouse_x_up)) != 0) {
    if (input.mouse_data != 1 && input.mouse_data != 2) {
      return false;
    }
    click(display, input.mouse_data == 1 ? 8 : 9, (input.flags & mouse_x_down) != 0);
  }
  if ((input.flags & mouse_wheel) != 0) {
    const auto delta = static_cast<std::int32_t>(input.mouse_data);
    const unsigned button = delta > 0 ? 4 : 5;
    const long clicks = std::max(1L, std::lround(std::abs(static_cast<double>(delta)) / 120.0));
    for (long i = 0; i < clicks; ++i) {
      click(display, button, true);
      click(display, button, false);
    }
  }
  return true;
}

}  // namespace

unsigned x11_keycode(const KeyboardInput& key) {
  if ((key.flags & key_scan_code) == 0) {
    if (key.virtual_key == 0x2C) return 107;  // PrintScreen
    if (key.virtual_key == 0x13) return 127;  // Pause
    if (key.virtual_key >= 0x7C && key.virtual_key <= 0x87) {
      return 191 + (key.virtual_key - 0x7Cu);  // F13..F24
    }
    return 0;
  }
  if ((key.flags & key_extended) != 0) {
    for (const auto& e : extended_keys) {
      if (e.scan == key.scan) {
        return e.keycode;
      }
    }
    return 0;
  }
  return key.scan >= 0x01 && key.scan <= 0x58 ? key.scan + 8u : 0;
}

std::uint32_t X11InputInjector::send_input(std::span<const SyntheticInput> inputs) {
  Display* display = x11::thread_display();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (display == nullptr ||
      !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    return 0;
  }
  x11::ErrorTrap trap(display);
  std::uint32_t accepted = 0;
  for (const auto& input : inputs) {
    const bool sent = std::visit(
        [display](const auto& record) {
          if constexpr (std::is_same_v<std::decay_t<decltype(record)>, MouseInput>) {
            return send_mouse(display, record);
          } else {
            return send_key(display, record);
          }
        },
        input);
    if (!sent) {
      break;
    }
    ++accepted;
  }
  // XTest answers nothing per event; a protocol error refuses the whole call.
  return trap.failed() ? 0 : accepted;
}

bool X11InputInjector::key_down_locally(const KeyboardInput& key) {
  Display* display = x11::thread_display();
  const unsigned keycode = x11_keycode(key);
  if (display == nullptr || keycode == 0) {
    return false;
  }
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

bool X11InputInjector::button_down_locally(std::uint16_t virtual_key) {
  Display* display = x11::thread_display();
  unsigned mask = 0;
  switch (virtual_key) {
    case 0x01: mask = Button1Mask; break;
    case 0x02: mask = Button3Mask; break;
    case 0x04: mask = Button2Mask; break;
    default: return false;  // the pointer's state has no bits for back and forward
  }
  if (display == nullptr) {
    return false;
  }
  const auto pointer = x11::query_pointer(display);
  return pointer && (pointer->mask & mask) != 0;
}

}  // namespace kivo::platform
