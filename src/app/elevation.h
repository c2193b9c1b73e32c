// Making sure the program runs with administrator rights: a process without them starts an
// elevated copy of itself through the system's prompt and ends. Start-up failures are shown
// with show_permission_message.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "platform/elevation.h"
#include "platform/message_box.h"

namespace kivo::app {

enum class Elevated { yes, relaunched };

// Elevated: go on. Relaunched: an elevated copy was started; the caller returns at once. An
// error sentence otherwise. A process that is not elevated although it carries
// "--kivo-elevated" never prompts again.
Result<Elevated> ensure_elevated(platform::Elevation& elevation, std::span<const std::string> args);

// "--kivo-elevated", then " --resident" and " --remove-saved-access" when given; nothing else is
// carried over, and each at most once.
std::string elevated_relaunch_parameters(std::span<const std::string> args);

// The start-up information box: title "Kivo USB 0.2 — permissão do Windows", the text, one OK
// button and the information icon. Returns when the user closed it.
void show_permission_message(platform::MessageBoxes& boxes, std::string_view text);

}  // namespace kivo::app
