// The customer's end of the control channel: accepts the technician's control connection, then
// serves its requests one at a time in the order read. Input goes to the desktop, a barrier is
// answered once everything read before it has been handed to injection, a configuration
// replaces the session's stream settings, a privacy request switches the cover; a status reply
// follows the first frame and then at most one a second. Any violation ends the session.
// control_receiver_thread (session_threads.h) is the thread body around it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/tcp.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view input_id_invalid_sentence = "Identificador de entrada inválido.";
inline constexpr std::string_view barrier_out_of_order_sentence =
    "Sincronização remota repetida ou fora de ordem.";
inline constexpr std::string_view configure_out_of_order_sentence =
    "Configuração remota repetida ou fora de ordem.";
inline constexpr std::string_view privacy_out_of_order_sentence =
    "Solicitação de privacidade repetida ou fora de ordem.";

// Success once the session is no longer active, or the sentence of the failure that ended the
// channel. The control socket is closed on return; the listener is left to the caller.
Result<void> serve_control_channel(RemoteSession& session, const platform::TcpListener& listener);

}  // namespace kivo::remote
