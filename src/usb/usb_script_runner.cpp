/*
 * Runs PowerShell scripts elevated on behalf of a USB session and turns elevated failures into USB
 * sentences. run_usb_script settles any earlier pending process, checks and hardens the script,
 * encodes it and calls core::run_elevated. A failure stores its pending process and its sentence
 * in the session, where settle_pending_usb_process and later calls find them. reach_of maps the
 * failure kind to how far the script may have got, for callers that pass a ScriptReach.
 */
#include "usb/usb_script_runner.h"

#include "base/base64.h"
#include "base/clock.h"
#include "base/utf16.h"
#include "core/elevated_runner.h"
#include "core/journal.h"
#include "core/powershell.h"
#include "core/powershell_script.h"
#include "platform/platform.h"
#include "usb/components.h"
#include "usb/usb_scripts.h"
#include "usb/usbipd_state.h"

namespace kivo::usb {
namespace {

constexpr std::string_view still_running =
    "Uma operação USB ainda está em andamento no Windows. Aguarde para limpar.";

// The elevated run's failure in the words of a USB step; the tunnel keeps its own.
std::string usb_sentence(const core::ElevatedRunFailure& failure) {
  switch (failure.kind) {
    case core::ElevatedFailureKind::cancelled:
      return "A autorização do Windows foi cancelada. O USB não foi alterado.";
    case core::ElevatedFailureKind::refused:
      return "O Windows não autorizou a operação USB. Tente novamente e aceite o UAC.";
    case core::ElevatedFailureKind::unfollowed:
      return "Não foi possível acompanhar a operação USB no Windows. Use Limpar USB.";
    case core::ElevatedFailureKind::still_running:
      return std::string(still_running);
    case core::ElevatedFailureKind::exit_code:
      return "O Windows não confirmou a operação USB. Use Limpar USB antes de tentar novamente.";
    case core::ElevatedFailureKind::no_folder:
      break;
  }
  // no_folder keeps the runner's own sentence instead of a USB one.
  return failure.sentence.sentence();
}

}  // namespace

Result<void> settle_pending_usb_process(UsbSession& usb) {
  if (!usb.pending_process) return {};
  // The process stays recorded until it has ended, so every later script and unbind is refused
  // meanwhile.
  if (!usb.pending_process->has_ended()) return error_from_static(still_running);
  usb.pending_process.reset();
  return {};
}

base::Clock& usb_clock() {
  base::Clock* clock = platform::current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

ScriptReach reach_of(core::ElevatedFailureKind kind) {
  switch (kind) {
    case core::ElevatedFailureKind::exit_code:
      return ScriptReach::ended_non_zero;
    case core::ElevatedFailureKind::unfollowed:
    case core::ElevatedFailureKind::still_running:
      return ScriptReach::may_have_run;
    case core::ElevatedFailureKind::no_folder:
    case core::ElevatedFailureKind::cancelled:
    case core::ElevatedFailureKind::refused:
      break;
  }
  // A start that was declined or refused, or a missing folder, counts as not started.
  return ScriptReach::not_started;
}

Result<void> run_usb_script(UsbSession& usb, std::string_view script, core::FixedText stage,
                            ScriptReach* reach) {
  // Set first so that every early return below reports not_started.
  if (reach != nullptr) *reach = ScriptReach::not_started;
  core::DiagnosticEvent event(stage, "error");
  // Settling comes before the PowerShell checks, so a still-running process is reported even when
  // PowerShell cannot be found.
  if (auto settled = settle_pending_usb_process(usb); !settled) return settled;

  const Result<std::filesystem::path> powershell = core::windows_powershell_path();
  if (!powershell) return std::unexpected(powershell.error());
  const auto checked = core::check_windows_powershell(*powershell);
  if (!checked) return std::unexpected(checked.error());
  const Result<std::string> hardened = core::harden_powershell_script(script);
  if (!hardened) return std::unexpected(hardened.error());

  // -EncodedCommand takes base64 of UTF-16LE text, hence the conversion from UTF-8 before
  // encoding.
  const std::string parameters = "-NoProfile -NonInteractive -EncodedCommand " +
                                 base::base64_encode(base::utf16le_of_utf8(*hardened));
  auto ran = core::run_elevated(*checked, parameters);
  if (ran) {
    if (reach != nullptr) *reach = ScriptReach::may_have_run;
    event.set_outcome("ok");
    return {};
  }
  core::ElevatedRunFailure& failure = ran.error();
  if (reach != nullptr) *reach = reach_of(failure.kind);
  // The failure's pending process, which may be none, replaces the session's; a process that
  // outlived the wait makes later calls refuse until it ends.
  usb.pending_process = std::move(failure.pending);
  std::string sentence = usb_sentence(failure);
  usb.cleanup_message = sentence;
  return error_from(std::move(sentence));
}

Result<void> run_forced_bind(const Result<std::string>& script, UsbSession& usb) {
  if (!script) return std::unexpected(script.error());
  return run_usb_script(usb, *script, "usb.bind_force");
}

Result<void> unbind_share(UsbSession& usb, const std::filesystem::path& usbipd_path,
                          std::string_view guid) {
  // Settled before the GUID check so that a running process is reported first; run_usb_script
  // settles again.
  if (auto settled = settle_pending_usb_process(usb); !settled) return settled;
  if (!is_guid_text(guid)) return error_from_static("GUID de compartilhamento inválido.");
  if (auto trusted = verify_trusted_component(usbipd_path); !trusted) return trusted;
  return run_usb_script(usb, unbind_script(usbipd_path, guid), "usb.unbind");
}

}  // namespace kivo::usb
