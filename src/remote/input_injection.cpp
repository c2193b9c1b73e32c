#include "remote/input_injection.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <type_traits>

#include "platform/input_injector.h"
#include "platform/platform.h"
#include "platform/screen_capture.h"
#include "remote/capture_dpi.h"
#include "remote/capture_gate.h"
#include "remote/capture_geometry.h"
#include "remote/input_checks.h"

namespace kivo::remote {
namespace {

// Lives for the process; the mutex is the innermost lock, held across the records of one event.
struct HeldInput {
  std::mutex mutex;
  std::vector<PhysicalKey> keys;
  std::vector<std::uint8_t> buttons;
  std::vector<char16_t> text_units;
  bool release_needed = false;
};

HeldInput& held() {
  static HeldInput record;
  return record;
}

platform::InputInjector* injector() { return platform::current().input; }

bool send_one(const platform::SyntheticInput& input) {
  platform::InputInjector* target = injector();
  return target != nullptr && target->send_input(std::span(&input, 1)) == 1;
}

Result<void> send_one_input(const platform::SyntheticInput& input) {
  if (!send_one(input)) {
    return error_from_static(input_refused_sentence);
  }
  return {};
}

platform::KeyboardInput text_input(char16_t unit, bool down) {
  return {0, static_cast<std::uint16_t>(unit),
          platform::key_unicode | (down ? 0u : platform::key_up)};
}

// Every entry gets its attempt, last pressed first; what the desktop refused stays held.
Result<void> release_all_held(HeldInput& h) {
  bool refused = false;
  auto release = [&refused](auto& list, auto input_of) {
    for (std::size_t i = list.size(); i-- > 0;) {
      if (send_one(input_of(list[i]))) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        refused = true;
      }
    }
  };
  release(h.keys, [](const PhysicalKey& key) { return platform::SyntheticInput(key_input(key, false)); });
  release(h.buttons, [](std::uint8_t index) { return platform::SyntheticInput(button_input(index, false)); });
  release(h.text_units, [](char16_t unit) { return platform::SyntheticInput(text_input(unit, false)); });
  h.release_needed = refused;
  if (refused) {
    return error_from_static(input_refused_sentence);
  }
  return {};
}

bool key_pressed_locally(const PhysicalKey& key) {
  platform::InputInjector* target = injector();
  return target != nullptr && target->key_down_locally(key_input(key, true));
}

bool button_pressed_locally(std::uint8_t index) {
  platform::InputInjector* target = injector();
  return target != nullptr && target->button_down_locally(mouse_buttons[index].virtual_key);
}

// The shared pattern of buttons and keys: a press of something not held is checked against the
// physical device and recorded once delivered; a release of something held is removed once
// delivered; anything else is answered without injecting (a held key's press repeats).
template <class Entry>
Result<void> press_or_release(std::vector<Entry>& list, const Entry& entry, bool down,
                              bool repeat_when_held, bool pressed_locally,
                              std::string_view local_sentence,
                              const platform::SyntheticInput& input) {
  const auto found = std::find(list.begin(), list.end(), entry);
  const bool is_held = found != list.end();
  if (down && is_held && !repeat_when_held) {
    return {};
  }
  if (!down && !is_held) {
    return {};
  }
  if (down && !is_held && pressed_locally) {
    return error_from_static(local_sentence);
  }
  if (auto sent = send_one_input(input); !sent) {
    return sent;
  }
  if (down && !is_held) {
    list.push_back(entry);
  } else if (!down) {
    list.erase(found);
  }
  return {};
}

Result<void> type_text(HeldInput& h, const std::string& text) {
  platform::InputInjector* target = injector();
  for (char16_t unit : utf16_units(text)) {
    const std::array<platform::SyntheticInput, 2> pair = {text_input(unit, true),
                                                          text_input(unit, false)};
    const std::uint32_t accepted = target != nullptr ? target->send_input(pair) : 0;
    if (accepted == 2) {
      continue;
    }
    if (accepted == 1 && !send_one(pair[1])) {
      h.text_units.push_back(unit);
      h.release_needed = true;
    }
    return error_from_static(input_refused_sentence);
  }
  return {};
}

Result<void> inject_kind(HeldInput& h, const InputEvent& event, const CaptureLayout& layout) {
  return std::visit(
      [&](const auto& e) -> Result<void> {
        using Kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Kind, InputMove>) {
          auto position = map_pointer_position(e.x, e.y, layout);
          if (!position) {
            return std::unexpected(position.error());
          }
          return send_one_input(platform::MouseInput{
              position->dx, position->dy, 0,
              platform::mouse_move | platform::mouse_virtual_desk | platform::mouse_absolute});
        } else if constexpr (std::is_same_v<Kind, InputWheel>) {
          if (e.delta == 0) {
            return {};
          }
          return send_one_input(
              platform::MouseInput{0, 0, static_cast<std::uint32_t>(e.delta), platform::mouse_wheel});
        } else if constexpr (std::is_same_v<Kind, InputButton>) {
          const std::uint8_t index = *mouse_button_index(e.button);
          const bool held_now = std::find(h.buttons.begin(), h.buttons.end(), index) != h.buttons.end();
          return press_or_release(h.buttons, index, e.down, false,
                                  e.down && !held_now && button_pressed_locally(index),
                                  "O botão já está pressionado localmente. Solte-o antes do controle remoto.",
                                  button_input(index, e.down));
        } else if constexpr (std::is_same_v<Kind, InputKey>) {
          const PhysicalKey key = *key_scan_code(e.code);
          const bool held_now = std::find(h.keys.begin(), h.keys.end(), key) != h.keys.end();
          return press_or_release(h.keys, key, e.down, true,
                                  e.down && !held_now && key_pressed_locally(key),
                                  "A tecla já está pressionada localmente. Solte-a antes do controle remoto.",
                                  key_input(key, e.down));
        } else if constexpr (std::is_same_v<Kind, InputText>) {
          return type_text(h, e.text);
        } else {
          return release_all_held(h);
        }
      },
      event);
}

bool same_virtual_screen(const CaptureLayout& a, const CaptureLayout& b) {
  return a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
         a.virtual_width == b.virtual_width && a.virtual_height == b.virtual_height;
}

}  // namespace

Result<void> inject_input_event(const InputEvent& event, const CaptureLayout& layout) {
  if (auto checked = check_input_for_layout(event, layout); !checked) {
    return checked;
  }
  HeldInput& h = held();
  const std::lock_guard lock(h.mutex);
  auto desktop = check_interactive_desktop();
  if (!desktop) {
    return std::unexpected(desktop.error());
  }
  if (std::holds_alternative<InputRelease>(event)) {
    return release_all_held(h);
  }
  if (h.release_needed) {
    if (auto released = release_all_held(h); !released) {
      return released;
    }
  }
  const CaptureDpi dpi;
  if (!dpi.entered()) {
    return error_from_static(capture_dpi_refused);
  }
  // Positions address the captured rectangle only while it is still the virtual screen.
  auto now = capture_geometry(layout.frame_width, layout.frame_height);
  if (!now) {
    return std::unexpected(now.error());
  }
  if (!same_virtual_screen(*now, layout)) {
    static_cast<void>(release_all_held(h));
    return error_from_static(monitors_changed_sentence);
  }
  return inject_kind(h, event, layout);
}

void release_held_input() {
  HeldInput& h = held();
  const std::lock_guard lock(h.mutex);
  if (h.keys.empty() && h.buttons.empty() && h.text_units.empty()) {
    h.release_needed = false;
    return;
  }
  if (!check_interactive_desktop()) {
    h.release_needed = true;
    return;
  }
  static_cast<void>(release_all_held(h));
}

HeldInputView held_input_now() {
  HeldInput& h = held();
  const std::lock_guard lock(h.mutex);
  return {h.keys, h.buttons, h.text_units, h.release_needed};
}

}  // namespace kivo::remote
