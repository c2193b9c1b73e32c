// Pieces every host implementation shares: handing a page call to the command hook, and the
// window sizes a host takes.
#pragma once

#include <optional>

#include "platform/host.h"

namespace kivo::platform {

// Hands the call to hooks.on_command; a call nobody handled, whose reply is still pending, is
// rejected with unknown_command_sentence. UI thread.
void deliver_invocation(const Hooks& hooks, Invocation& call);

// One dimension of a window's size in whole units: 1 to 100000, rounded; nullopt otherwise.
std::optional<int> window_extent(double logical);
// One dimension of a window's minimum size: as window_extent, and 0 for no minimum.
std::optional<int> window_min_extent(double logical);

// Whether a host takes the size for Window::set_size (or WindowSpec::size), and for
// Window::set_min_size (or WindowSpec::min_size). A host refuses other sizes with
// kWindowOperationFailedSentence.
bool window_size_valid(LogicalSize size);
bool window_min_size_valid(LogicalSize size);

}  // namespace kivo::platform
