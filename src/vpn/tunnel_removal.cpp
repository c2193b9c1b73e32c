// Taking the session's tunnel down: the service removed with administrator approval and waited
// for, then the configuration file and its folder.
#include <string>

#include "core/authenticode.h"
#include "core/elevated_runner.h"
#include "vpn/tunnel_files.h"
#include "vpn/tunnel_service.h"
#include "vpn/tunnel_steps.h"

namespace kivo::vpn {
namespace {

// Removes the installed service (when the system still has it) and clears the flag.
Result<void> remove_tunnel_service(VpnState& state) {
  const auto programs = wireguard_programs();
  if (!programs) {
    return error_from_static("WireGuard indisponível; não foi possível remover o túnel.");
  }
  if (!state.tunnel_name) return error_from_static("Identificador do túnel indisponível.");
  const auto presence = tunnel_service_state(*state.tunnel_name);
  if (!presence) return std::unexpected(presence.error());
  if (*presence == ServicePresence::present) {
    const auto wireguard = core::check_program(programs->wireguard);
    if (!wireguard) return std::unexpected(wireguard.error());
    // The tunnel name holds only ASCII letters and digits: it needs no quotes.
    auto removed =
        core::run_elevated(*wireguard, "/uninstalltunnelservice " + *state.tunnel_name);
    if (!removed) {
      state.pending_operation = std::move(removed.error().pending);
      return std::unexpected(std::move(removed.error().sentence));
    }
    if (auto gone = wait_tunnel_service_removal(*state.tunnel_name); !gone) return gone;
  }
  state.service_installed = false;
  return {};
}

}  // namespace

Result<void> remove_vpn_tunnel(VpnState& state) {
  if (auto settled = settle_pending_operation(state); !settled) return settled;
  if (state.service_installed) {
    if (auto removed = remove_tunnel_service(state); !removed) return removed;
  }
  if (state.config_path) {
    if (auto deleted = delete_tunnel_config(*state.config_path); !deleted) return deleted;
  }
  state.config_path.reset();
  state.config.reset();
  state.tunnel_name.reset();
  state.service_started.reset();
  state.status = VpnStatus::not_configured;
  return {};
}

}  // namespace kivo::vpn
