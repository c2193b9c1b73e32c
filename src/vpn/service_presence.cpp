// The tunnel service's presence as the system's service manager reports it, and the wait for it
// to go away after a removal.
#include <chrono>

#include "core/journal.h"
#include "platform/platform.h"
#include "platform/service_control.h"
#include "vpn/tunnel_service.h"
#include "vpn/tunnel_steps.h"

namespace kivo::vpn {
namespace {

constexpr std::chrono::milliseconds removal_poll{100};
constexpr std::string_view manager_unavailable =
    "Não foi possível verificar o serviço VPN no Windows.";

}  // namespace

std::string tunnel_service_name(std::string_view tunnel_name) {
  // The same tunnel name always yields the same service name, and both the state query and the
  // removal wait look it up by this name.
  return "WireGuardTunnel$" + std::string(tunnel_name);
}

Result<ServicePresence> tunnel_service_state(std::string_view tunnel_name) {
  const platform::ServiceControl* services = platform::current().services;
  // With no service manager in the platform, the sentence is the same as for an unreachable
  // manager.
  if (services == nullptr) return error_from_static(manager_unavailable);
  const auto state = services->service_state(tunnel_service_name(tunnel_name));
  if (!state) {
    // Only an unreachable manager gets the verification sentence; any other query fault reads as
    // an unconfirmed removal.
    if (state.error() == platform::ServiceQueryFault::manager_unavailable) {
      return error_from_static(manager_unavailable);
    }
    return error_from_static("Não foi possível confirmar a remoção do serviço VPN.");
  }
  // Every reported state other than absent counts as present.
  return *state == platform::ServiceState::absent ? ServicePresence::absent
                                                  : ServicePresence::present;
}

Result<void> wait_tunnel_service_removal(std::string_view tunnel_name) {
  // The event starts as error and becomes ok or pending_deletion only on those paths, so a query
  // failure leaves it as error.
  core::DiagnosticEvent event("vpn.service_removal", "error");
  base::Clock& clock = tunnel_clock();
  const base::MonoTime deadline = clock.now() + service_removal_limit;
  // The service is queried before the deadline is checked, so there is always at least one look.
  // After that it polls every 100 ms until the service is absent or the deadline passes.
  for (;;) {
    const auto presence = tunnel_service_state(tunnel_name);
    // A failed query ends the wait at once, with no further polling.
    if (!presence) return std::unexpected(presence.error());
    if (*presence == ServicePresence::absent) {
      event.set_outcome("ok");
      return {};
    }
    if (clock.now() >= deadline) {
      event.set_outcome("pending_deletion");
      return error_from_static(
          "O serviço VPN ainda está encerrando no Windows após 10 segundos. Os registros locais "
          "foram preservados; tente remover novamente.");
    }
    clock.sleep_for(removal_poll);
  }
}

}  // namespace kivo::vpn
