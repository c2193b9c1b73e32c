// The range check every producer and consumer of an input event applies: a pointer inside the
// captured area, a known button, a bounded wheel step, a plain key name and short printable
// text.
#pragma once

#include <string_view>

#include "base/result.h"
#include "remote/input_event.h"

namespace kivo::remote {

inline constexpr std::string_view invalid_input_event_sentence = "Evento de entrada inválido.";

// Success, or "Evento de entrada inválido." for any violation; no journal record. The value of
// "down" is never looked at.
Result<void> validate_input_event(const InputEvent& event);

}  // namespace kivo::remote
