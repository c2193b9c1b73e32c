// Bringing the session's tunnel up: the configuration file in its protected private folder,
// then the tunnel service installed with administrator approval.
#include <array>
#include <string>

#include "core/authenticode.h"
#include "core/elevated_runner.h"
#include "core/journal.h"
#include "core/process_runner.h"
#include "platform/platform.h"
#include "platform/windows_root.h"
#include "vpn/tunnel_config.h"
#include "vpn/tunnel_files.h"
#include "vpn/tunnel_name.h"
#include "vpn/tunnel_service.h"
#include "vpn/tunnel_steps.h"

namespace kivo::vpn {
namespace {

bool contains_double_quote(std::string_view text) {
  return text.find('"') != std::string_view::npos;
}

// Takes the folder away from inherited access and grants full control, inherited by everything
// inside, to this user, SYSTEM and the Administrators group only.
Result<void> protect_tunnel_folder(const std::filesystem::path& folder, const std::string& sid) {
  const platform::WindowsRoot* root = platform::current().windows_root;
  const auto system_folder = root != nullptr ? root->system_folder() : std::nullopt;
  if (!system_folder) return error_from_static("Diretório do sistema Windows indisponível.");
  const std::filesystem::path icacls = *system_folder / "icacls.exe";
  const auto checked = core::check_program(icacls);
  if (!checked) return std::unexpected(checked.error());
  const std::array<std::string, 6> arguments{folder.string(),
                                             "/inheritance:r",
                                             "/grant:r",
                                             "*" + sid + ":(OI)(CI)F",
                                             "*S-1-5-18:(OI)(CI)F",
                                             "*S-1-5-32-544:(OI)(CI)F"};
  const core::CapturedRun run =
      core::capture_process(*checked, arguments, folder_protection_limit, {});
  if (run.end == core::CaptureEnd::start_failed) {
    return error_from_static("Não foi possível aplicar a proteção Windows à configuração VPN.");
  }
  if (run.end != core::CaptureEnd::exited || run.exit_code != 0) {
    return error_from_static("O Windows não confirmou a proteção da configuração VPN.");
  }
  return {};
}

// The service installed earlier for this session, when the system still has it: its state is
// queried and nothing is rewritten. True when it was there.
Result<bool> confirm_existing_service(VpnState& state) {
  if (!state.service_installed) return false;
  if (!state.tunnel_name) {
    state.service_installed = false;
    return false;
  }
  const auto presence = tunnel_service_state(*state.tunnel_name);
  if (!presence) return std::unexpected(presence.error());
  if (*presence == ServicePresence::absent) {
    state.service_installed = false;
    return false;
  }
  if (auto queried = query_vpn_state(state); !queried) return std::unexpected(queried.error());
  return true;
}

// The configuration file of the session's tunnel in its protected folder; records its path and
// the tunnel name in state.
Result<void> write_protected_config(VpnState& state, const VpnConfig& config,
                                    const std::string& tunnel_name) {
  auto folder = open_tunnel_folder(tunnel_name);
  if (!folder) return std::unexpected(folder.error());
  const auto sid = core::current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  if (auto protected_folder = protect_tunnel_folder(folder->path, *sid); !protected_folder) {
    return protected_folder;
  }
  const auto path = write_tunnel_config(*folder, tunnel_name, tunnel_config_text(state, config));
  if (!path) return std::unexpected(path.error());
  state.config_path = *path;
  state.tunnel_name = tunnel_name;
  return {};
}

}  // namespace

Result<void> activate_vpn_tunnel(VpnState& state, std::string_view session_id,
                                 std::string_view edition) {
  core::DiagnosticEvent event("vpn.activate", "error");
  const auto programs = wireguard_programs();
  if (!programs) {
    state.status = VpnStatus::needs_install;
    return error_from_static("Instale o WireGuard oficial e tente ativar a VPN novamente.");
  }
  if (auto settled = settle_pending_operation(state); !settled) return settled;
  const auto wireguard = core::check_program(programs->wireguard);
  if (!wireguard) return std::unexpected(wireguard.error());
  const auto existing = confirm_existing_service(state);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    event.set_outcome("existing_service");
    return {};
  }

  if (!state.config) return error_from_static("Aguarde a aprovação do técnico para ativar a VPN.");
  const VpnConfig config = *state.config;
  if (auto valid = validate_vpn_config(config); !valid) return valid;
  const auto tunnel_name = make_tunnel_name(session_id, edition);
  if (!tunnel_name) return std::unexpected(tunnel_name.error());
  if (auto written = write_protected_config(state, config, *tunnel_name); !written) return written;
  // The path goes to the tunnel program inside double quotes; one of its own would end them.
  const std::string path = state.config_path->string();
  if (contains_double_quote(path)) {
    return error_from_static("O caminho da configuração contém caracteres não permitidos.");
  }

  state.service_installed = true;
  auto installed = core::run_elevated(*wireguard, "/installtunnelservice \"" + path + "\"");
  if (!installed) {
    state.pending_operation = std::move(installed.error().pending);
    state.status = VpnStatus::needs_admin;
    return std::unexpected(std::move(installed.error().sentence));
  }
  state.service_started = tunnel_clock().now();
  state.status = VpnStatus::connecting;
  if (auto queried = query_vpn_state(state); !queried) return queried;
  event.set_outcome("ok");
  return {};
}

}  // namespace kivo::vpn
