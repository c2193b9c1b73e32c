// The tunnel side of one pairing session: its key pair, the validated tunnel parameters, the
// tunnel's name and configuration file once activated, the tunnel service's bookkeeping and the
// status word the pages see. Read and changed only by the holder of the pairing session lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "base/secret.h"
#include "core/elevated_runner.h"
#include "vpn/vpn_config.h"

namespace kivo::vpn {

enum class VpnStatus {
  not_configured,  // WireGuard present, no tunnel
  needs_install,   // WireGuard for Windows is missing
  needs_admin,     // an elevated step did not complete
  connecting,      // service installed, no confirmed handshake yet
  connected,       // a recent handshake with the service's key
  error,           // the state query failed
};

// "not_configured", "needs_install", "needs_admin", "connecting", "connected", "error".
std::string_view vpn_status_word(VpnStatus status);

struct VpnState {
  // An elevated run that was still running when its wait ended; no other tunnel operation
  // starts while it is here.
  std::optional<core::PendingProcess> pending_operation;
  std::string public_key;  // standard base64, 44 characters
  std::optional<VpnConfig> config;  // only ever a validated one
  std::optional<std::filesystem::path> config_path;
  std::optional<std::string> tunnel_name;
  // The last successful installation of the tunnel service.
  std::optional<base::MonoTime> service_started;
  VpnStatus status = VpnStatus::not_configured;
  base::Secret private_key;  // 32 bytes, wiped with the state
  bool service_installed = false;
};

struct WireGuardPrograms {
  std::filesystem::path wireguard;  // wireguard.exe
  std::filesystem::path wg;         // wg.exe
};

// Both programs in the folder "WireGuard" of Program Files, when both are regular files;
// nothing when Program Files is unknown or either is missing.
std::optional<WireGuardPrograms> wireguard_programs();

// A fresh key pair, nothing configured, status "not_configured" when WireGuard is present,
// else "needs_install".
VpnState new_vpn_state();

// An absent config changes nothing; a valid one replaces the stored config; an invalid one
// leaves the stored config in place and answers the validation sentence.
Result<void> store_vpn_config(VpnState& state, const std::optional<VpnConfig>& config);

struct VpnAddresses {
  std::string local;  // the stored address without "/32"
  std::string peer;
};
// The stored config's two tunnel addresses; nothing when no config is stored.
std::optional<VpnAddresses> vpn_addresses(const VpnState& state);

// True when the state left something on the machine that only an elevated removal undoes: the
// tunnel service was installed or a configuration file was written.
bool vpn_has_leftovers(const VpnState& state);

// With leftovers the status becomes "needs_admin"; otherwise the config is forgotten and the
// status becomes "not_configured".
void reset_vpn_status(VpnState& state);

}  // namespace kivo::vpn
