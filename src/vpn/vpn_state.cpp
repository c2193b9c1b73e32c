/*
 * Builds and maintains the per-session VpnState. A fresh state gets a key pair and a status chosen
 * by whether the WireGuard programs exist. Configs enter only after validation, and a reset picks
 * needs_admin while a service or config file remains.
 */
#include "vpn/vpn_state.h"

#include <system_error>

#include "platform/platform.h"
#include "platform/windows_root.h"
#include "vpn/vpn_keys.h"

namespace kivo::vpn {

std::string_view vpn_status_word(VpnStatus status) {
  switch (status) {
    case VpnStatus::not_configured: return "not_configured";
    case VpnStatus::needs_install: return "needs_install";
    case VpnStatus::needs_admin: return "needs_admin";
    case VpnStatus::connecting: return "connecting";
    case VpnStatus::connected: return "connected";
    case VpnStatus::error: return "error";
  }
  // Reached only for a value outside the enumerators, which maps to the error word.
  return "error";
}

std::optional<WireGuardPrograms> wireguard_programs() {
  const platform::WindowsRoot* root = platform::current().windows_root;
  if (root == nullptr) return std::nullopt;
  const auto program_files = root->program_files();
  if (!program_files) return std::nullopt;
  const auto folder = *program_files / "WireGuard";
  WireGuardPrograms programs{folder / "wireguard.exe", folder / "wg.exe"};
  // The error_code overload keeps a filesystem failure from throwing; such a failure counts as a
  // missing program.
  std::error_code error;
  if (!std::filesystem::is_regular_file(programs.wireguard, error) ||
      !std::filesystem::is_regular_file(programs.wg, error)) {
    return std::nullopt;
  }
  return programs;
}

VpnState new_vpn_state() {
  VpnState state;
  state.private_key = random_private_key();
  state.public_key = public_key_text(state.private_key);
  state.status = wireguard_programs() ? VpnStatus::not_configured : VpnStatus::needs_install;
  return state;
}

Result<void> store_vpn_config(VpnState& state, const std::optional<VpnConfig>& config) {
  if (!config) return {};
  // Validation comes before the assignment, so a rejected config never replaces the stored one.
  if (auto valid = validate_vpn_config(*config); !valid) return valid;
  state.config = *config;
  return {};
}

std::optional<VpnAddresses> vpn_addresses(const VpnState& state) {
  if (!state.config) return std::nullopt;
  std::string_view local = state.config->address;
  if (local.ends_with("/32")) local.remove_suffix(3);
  return VpnAddresses{std::string(local), state.config->peer_address};
}

bool vpn_has_leftovers(const VpnState& state) {
  return state.service_installed || state.config_path.has_value();
}

void reset_vpn_status(VpnState& state) {
  // With leftovers the stored config is left in place; only a state without leftovers forgets it.
  if (vpn_has_leftovers(state)) {
    state.status = VpnStatus::needs_admin;
    return;
  }
  state.config.reset();
  state.status = VpnStatus::not_configured;
}

}  // namespace kivo::vpn
