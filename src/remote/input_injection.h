// The technician's input applied to the customer's desktop. One record for the whole process
// keeps every key, button and text unit the remote side pressed and the desktop has not seen
// released yet, so that all of it can be let go: when the session ends, when the technician
// asks, or when the monitors change under the technician's feet. A key or button that the
// customer holds down on the physical device is never pressed remotely on top of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "remote/capture_layout.h"
#include "remote/input_event.h"
#include "remote/input_keys.h"

namespace kivo::remote {

inline constexpr std::string_view input_refused_sentence =
    "O Windows não aceitou a entrada remota. Confirme a tela desbloqueada e as permissões da "
    "janela; o Vimbo não contorna a proteção do Windows.";
inline constexpr std::string_view monitors_changed_sentence =
    "A disposição dos monitores mudou. Aguarde um novo quadro antes de controlar a tela.";

// Applies one event, its positions mapped through the layout of the last frame sent; blocks
// while it injects. The sentence of the first failing step otherwise.
Result<void> inject_input_event(const InputEvent& event, const CaptureLayout& layout);

// Lets go of everything held when the interactive desktop is reachable; when it is not, the next
// injection lets go first. Never fails.
void release_held_input();

// A copy of the held record, for diagnostics and tests.
struct HeldInputView {
  std::vector<PhysicalKey> keys;       // in press order
  std::vector<std::uint8_t> buttons;   // mouse_buttons indexes, in press order
  std::vector<char16_t> text_units;    // key-downs whose key-up was lost
  bool release_needed = false;

  bool operator==(const HeldInputView&) const = default;
};
HeldInputView held_input_now();

}  // namespace kivo::remote
