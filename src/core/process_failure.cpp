/*
 * Turns a child process's non-zero exit into an optional reason code and a Portuguese sentence.
 * The branches are tried in order, so a stage matched by an earlier branch never reaches the
 * USB/IP error decoding or the exit-code fallback.
 */
#include "core/process_failure.h"

#include <algorithm>
#include <array>

#include "core/engine_error.h"

namespace kivo::core {
namespace {

// The USB/IP client's stages whose standard error is decoded by map_engine_error, but only when
// the caller passes by_stage.
constexpr std::array<std::string_view, 4> usbip_client_stages{
    "usb.import_attach", "usb.detach", "usb.attach_stop", "usb.import_status"};

}  // namespace

ProcessFailure describe_process_failure(FixedText stage, std::string_view subject,
                                        std::int32_t exit_code, std::string_view standard_error,
                                        FailureOutput output) {
  const std::string code = std::to_string(exit_code);
  const std::string_view name = stage.view();

  // The first three branches depend on the stage alone. "saved.startup" and every "remote." stage
  // get fixed reason codes; the firewall-query and PowerShell-read stages get none.
  if (name == "saved.startup") {
    return {FixedText("startup_runner_failed"),
            "Não foi possível preparar o acesso em segundo plano no Windows (código " + code +
                "). Envie um relatório para verificar a autorização."};
  }
  if (name.starts_with("remote.")) {
    return {FixedText("remote_io"), std::string(subject) + " falhou no Windows (código " + code +
                                        "). Envie um relatório para verificar esta etapa."};
  }
  if (name == "usb.firewall_query" || name == "windows.powershell_read") {
    return {std::nullopt, std::string(subject) + " falhou no Windows (código " + code +
                              "). Consulte o log de diagnóstico dessa etapa."};
  }
  if (output == FailureOutput::by_stage &&
      std::ranges::find(usbip_client_stages, name) != usbip_client_stages.end()) {
    const EngineError engine = map_engine_error(standard_error);
    // Example: subject "A desconexão", stage usb.detach, exit 1 gives "A desconexão falhou: <text>
    // [etapa usb.detach; motivo <reason>; saída 1]". When the engine error carries a Windows code,
    // "; Windows <n>" is added before the closing bracket.
    std::string sentence = std::string(subject) + " falhou: " + engine.user_text + " [etapa " +
                           std::string(name) + "; motivo " + std::string(engine.reason.view()) +
                           "; saída " + code;
    if (engine.windows_error) sentence += "; Windows " + std::to_string(*engine.windows_error);
    sentence += "]";
    return {engine.reason, std::move(sentence)};
  }
  // Reached by every other stage, or under exit_code_only: exits 3 and 4 get their own sentences
  // and any other code the generic refusal, all without a reason code.
  if (exit_code == 3) return {std::nullopt, "O componente USB requer permissão de administrador."};
  if (exit_code == 4) return {std::nullopt, "A operação USB foi cancelada."};
  return {std::nullopt,
          "O componente USB recusou a operação. Confira a instalação, o dispositivo e a "
          "compatibilidade."};
}

}  // namespace kivo::core
