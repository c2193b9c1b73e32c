// The JSON form of an input event, as control requests and the viewer's input command carry
// it: {"kind":…} first, then the kind's members in a fixed order; read strictly (exact members,
// exact types), ranges left to validate_input_event.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "remote/input_event.h"

namespace kivo::remote {

// Compact members in writing order; a move's fractions keep their shortest exact form, a whole
// number written as 1.0.
nlohmann::ordered_json input_event_json(const InputEvent& event);

// True when every number of the event can be written (a move's fractions are finite).
bool input_event_writable(const InputEvent& event);

// Exactly the kind's members, each of its type; a "release" ignores any further members. Nothing
// for anything else.
std::optional<InputEvent> read_input_event(const nlohmann::json& value);

}  // namespace kivo::remote
