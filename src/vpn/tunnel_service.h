// The session's tunnel as a service of the tunnel program: brought up from the session's
// configuration file, asked whether it carries traffic (the latest handshake with the session
// service), and taken down again. Installing and removing need administrator approval (the
// elevated runner); every outside program is verified right before it runs; each step writes
// its journal record. All of it runs on a blocking thread that holds the pairing session lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "vpn/vpn_state.h"

namespace kivo::vpn {

// A failed state query within this period after the installation is the service still starting.
inline constexpr std::chrono::seconds service_startup_grace{20};
// wg.exe is ended when it has not answered within this period.
inline constexpr std::chrono::seconds handshake_query_limit{4};
// How long a removal waits for the system to let go of the service.
inline constexpr std::chrono::seconds service_removal_limit{10};
// icacls.exe is ended when it has not finished within this period.
inline constexpr std::chrono::seconds folder_protection_limit{30};

// "WireGuardTunnel$" followed by the tunnel name.
std::string tunnel_service_name(std::string_view tunnel_name);

enum class ServicePresence {
  absent,   // the system does not know the service
  present,  // installed, or removed but still marked for deletion
};

// Asks the system's service manager about the tunnel's service: "Não foi possível verificar o
// serviço VPN no Windows." when the manager cannot be asked, "Não foi possível confirmar a
// remoção do serviço VPN." when it answers with anything but presence or absence.
Result<ServicePresence> tunnel_service_state(std::string_view tunnel_name);

// Asks every 100 ms, for at most 10 s, until the service is absent (journal stage
// vpn.service_removal: "ok", "pending_deletion" or "error").
Result<void> wait_tunnel_service_removal(std::string_view tunnel_name);

// Brings the tunnel up, or confirms the one already installed (journal stage vpn.activate: "ok",
// "existing_service" or "error"): checks the programs and any pending elevated run, verifies
// wireguard.exe, reuses a service still present, otherwise writes the configuration into its
// private folder (protected with icacls.exe first) and installs the service elevated, then
// queries its state. Every change made before a failure stays recorded in state.
Result<void> activate_vpn_tunnel(VpnState& state, std::string_view session_id,
                                 std::string_view edition);

// Updates the status word from wg.exe's latest handshake; does nothing while no service was
// installed. A failed query within the start-up grace leaves "connecting" without a sentence.
Result<void> query_vpn_state(VpnState& state);

// Removes the service (elevated, waiting for the system to let go of it), the configuration file
// and its folder, and returns the state to "not_configured" (the key pair stays).
Result<void> remove_vpn_tunnel(VpnState& state);

}  // namespace kivo::vpn
