/*
 * Shared tunnel-operation helpers: the clock they time against, and a gate that blocks a new
 * operation while an earlier elevated run is still going.
 */
#include "vpn/tunnel_steps.h"

#include "platform/platform.h"

namespace kivo::vpn {

base::Clock& tunnel_clock() {
  base::Clock* clock = platform::current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

Result<void> settle_pending_operation(VpnState& state) {
  if (!state.pending_operation) return {};
  if (!state.pending_operation->has_ended()) {
    return error_from_static(
        "Uma operação VPN ainda está em andamento no Windows. Aguarde para tentar novamente.");
  }
  state.pending_operation.reset();
  return {};
}

}  // namespace kivo::vpn
