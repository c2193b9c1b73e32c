#include "platform/host_support.h"

#include <cmath>

namespace kivo::platform {

void deliver_invocation(const Hooks& hooks, Invocation& call) {
  const bool handled = hooks.on_command && hooks.on_command(call);
  if (!handled && call.reply.pending()) {
    call.reply.error(Error(unknown_command_sentence(call.command)));
  }
}

std::optional<int> window_extent(double logical) {
  if (!std::isfinite(logical) || logical < 1 || logical > 100000) {
    return std::nullopt;
  }
  return static_cast<int>(std::lround(logical));
}

std::optional<int> window_min_extent(double logical) {
  return logical == 0 ? std::optional<int>(0) : window_extent(logical);
}

bool window_size_valid(LogicalSize size) {
  return window_extent(size.width) && window_extent(size.height);
}

bool window_min_size_valid(LogicalSize size) {
  return window_min_extent(size.width) && window_min_extent(size.height);
}

}  // namespace kivo::platform
