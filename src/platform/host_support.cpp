#include "platform/host_support.h"

namespace kivo::platform {

void deliver_invocation(const Hooks& hooks, Invocation& call) {
  const bool handled = hooks.on_command && hooks.on_command(call);
  if (!handled && call.reply.pending()) {
    call.reply.error(Error(unknown_command_sentence(call.command)));
  }
}

}  // namespace kivo::platform
