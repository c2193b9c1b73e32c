// The tunnel's state from wg.exe: its latest handshake with the session service decides between
// "connecting" and "connected"; a wg.exe that cannot answer is forgiven during the service's
// start-up grace and is an error after it.
#include <array>
#include <string>

#include "core/authenticode.h"
#include "core/journal.h"
#include "core/process_runner.h"
#include "vpn/handshake.h"
#include "vpn/tunnel_service.h"
#include "vpn/tunnel_steps.h"

namespace kivo::vpn {
namespace {

constexpr core::CaptureLimits wg_limits{.output = 16'384, .error = 4'096};

// The journal outcome of each status word, in the order of VpnStatus.
constexpr std::array<core::FixedText, 6> status_outcomes{
    "not_configured", "needs_install", "needs_admin", "connecting", "connected", "error"};

// Runs wg.exe once and writes its record (stage vpn.handshake_query).
core::CapturedRun run_handshake_query(const core::CheckedProgram& wg,
                                      const std::string& tunnel_name) {
  core::DiagnosticEvent event("vpn.handshake_query", "error");
  const std::array<std::string, 3> arguments{"show", tunnel_name, "latest-handshakes"};
  core::CapturedRun run = core::capture_process(wg, arguments, handshake_query_limit, wg_limits);
  if (run.exit_code) event.set_exit_code(*run.exit_code);
  if (run.end == core::CaptureEnd::timed_out) event.set_outcome("timeout");
  if (run.end == core::CaptureEnd::wait_failed) event.set_outcome("process_error");
  if (run.succeeded(wg_limits)) event.set_outcome("ok");
  return run;
}

// A run that did not succeed (stage vpn.service_startup): inside the grace the service is still
// starting; after it the tunnel is in error.
Result<void> judge_failed_query(VpnState& state, const core::CapturedRun& run) {
  core::DiagnosticEvent event("vpn.service_startup", "query_failed_after_grace");
  if (run.exit_code) event.set_exit_code(*run.exit_code);
  base::Clock& clock = tunnel_clock();
  if (state.service_started && clock.now() - *state.service_started < service_startup_grace) {
    event.set_outcome("initializing");
    state.status = VpnStatus::connecting;
    return {};
  }
  state.status = VpnStatus::error;
  if (run.end == core::CaptureEnd::timed_out) {
    return error_from_static(
        "A consulta local ao WireGuard excedeu 4 segundos. O serviço não respondeu após a "
        "inicialização; consulte o log de diagnóstico e tente ativar novamente.");
  }
  const std::string code = run.exit_code ? std::to_string(*run.exit_code) : "indisponível";
  return error_from("O Windows ainda não permite consultar o túnel WireGuard (código " + code +
                    "). Consulte o log de diagnóstico e o serviço WireGuard; a mensagem não indica "
                    "por si só necessidade de reiniciar.");
}

}  // namespace

Result<void> query_vpn_state(VpnState& state) {
  if (!state.service_installed) return {};
  const auto programs = wireguard_programs();
  if (!programs) {
    state.status = VpnStatus::needs_install;
    return error_from_static("O componente VPN não está disponível. Reinstale-o pelo Setup Kivo.");
  }
  if (!state.tunnel_name) {
    return error_from_static("O identificador do túnel VPN está indisponível.");
  }
  const auto wg = core::check_program(programs->wg);
  if (!wg) {
    state.status = VpnStatus::error;
    return error_from_static(
        "O Windows não confirmou a assinatura de wg.exe. Reinstale o componente VPN oficial pelo "
        "Setup.");
  }

  const core::CapturedRun run = run_handshake_query(*wg, *state.tunnel_name);
  if (!run.succeeded(wg_limits)) return judge_failed_query(state, run);

  const VpnStatus previous = state.status;
  const std::int64_t now = tunnel_clock().unix_seconds();
  if (state.config && has_recent_handshake(run.output, state.config->server_public_key, now)) {
    state.service_started.reset();
    state.status = VpnStatus::connected;
  } else {
    state.status = VpnStatus::connecting;
  }
  if (state.status != previous) {
    core::DiagnosticEvent changed("vpn.state",
                                 status_outcomes.at(static_cast<std::size_t>(state.status)));
    changed.finish();
  }
  return {};
}

}  // namespace kivo::vpn
