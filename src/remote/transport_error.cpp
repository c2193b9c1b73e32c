/*
 * Turns channel socket failures into a reason code, a journal record and one Portuguese sentence
 * for the user, and records stages that succeed or fail. classify_transport_error maps the failure
 * through transport_reason and writes the record. It then composes the sentence from the stage's
 * phrase and the reason's cause.
 */
#include "remote/transport_error.h"

#include <cerrno>
#include <string>

#include "core/journal.h"

namespace kivo::remote {
namespace {

std::string_view cause_phrase(core::FixedText reason) {
  const std::string_view r = reason;
  if (r == "remote_refused") return "o outro computador ainda não está recebendo a conexão";
  if (r == "remote_reset") return "o canal foi fechado durante a transmissão";
  if (r == "remote_unreachable") return "o outro computador não está acessível";
  if (r == "remote_timeout") return "o canal demorou a responder";
  if (r == "remote_eof") return "o outro computador encerrou o canal";
  // Covers "remote_io" and any other reason.
  return "o Windows não concluiu a operação de rede";
}

std::string_view stage_phrase(std::string_view stage) {
  if (stage == "remote.auth_video") return "autenticação do vídeo";
  if (stage == "remote.auth_input") return "autenticação do controle";
  if (stage == "remote.video_send") return "transmissão da tela";
  if (stage == "remote.video_receive") return "recepção da tela";
  if (stage == "remote.frame_ack") return "confirmação da imagem";
  if (stage == "remote.input_send") return "transmissão do controle";
  if (stage == "remote.input_receive") return "recepção do controle";
  // Stages not listed get the generic phrase.
  return "conexão remota";
}

}  // namespace

core::FixedText transport_reason(const platform::SocketError& failure) {
  // End of stream takes precedence over the error number, which is then not consulted.
  if (failure.end_of_stream) return "remote_eof";
  switch (failure.code) {
    case ECONNREFUSED:
      return "remote_refused";
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return "remote_reset";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EADDRNOTAVAIL:
      return "remote_unreachable";
    // The guard keeps out a duplicate case label where both names share one value.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
      return "remote_timeout";
    default:
      return "remote_io";
  }
}

Error classify_transport_error(core::FixedText stage, const platform::SocketError& failure) {
  const core::FixedText reason = transport_reason(failure);
  core::DiagnosticEvent record(stage, "error");
  record.set_reason(reason);
  // An end of stream carries no error number, so its record gets no exit code.
  if (!failure.end_of_stream) record.set_exit_code(failure.code);
  core::record_diagnostic_event(record);
  // For example, stage "remote.video_send" with ECONNRESET gives "A transmissão da tela falhou: o
  // canal foi fechado durante a transmissão. Envie o relatório nos dois computadores."
  return Error("A " + std::string(stage_phrase(stage)) + " falhou: " +
               std::string(cause_phrase(reason)) + ". Envie o relatório nos dois computadores.");
}

void record_stage_ok(core::FixedText stage, std::optional<std::uint64_t> count) {
  core::DiagnosticEvent record(stage, "ok");
  // The count is left out of the record when absent.
  if (count) record.set_count(*count);
  core::record_diagnostic_event(record);
}

void record_stage_error(core::FixedText stage, core::FixedText reason) {
  core::DiagnosticEvent record(stage, "error");
  record.set_reason(reason);
  core::record_diagnostic_event(record);
}

std::unexpected<Error> record_stage_error_text(core::FixedText stage, core::FixedText reason,
                                               std::string_view sentence) {
  record_stage_error(stage, reason);
  return error_from_static(sentence);
}

}  // namespace kivo::remote
