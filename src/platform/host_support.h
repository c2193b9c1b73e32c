// Pieces every host implementation shares: handing a page call to the command hook.
#pragma once

#include "platform/host.h"

namespace kivo::platform {

// Hands the call to hooks.on_command; a call nobody handled, whose reply is still pending, is
// rejected with unknown_command_sentence. UI thread.
void deliver_invocation(const Hooks& hooks, Invocation& call);

}  // namespace kivo::platform
