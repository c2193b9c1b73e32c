// The technician's check of every reply the customer's control receiver sends: answers to the
// barrier, configure and privacy requests this session issued, and the status report of every
// second, each applied to the session once it passes.
#pragma once

#include <string_view>

#include "base/result.h"
#include "remote/control_messages.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::string_view unknown_barrier_sentence =
    "Confirmação de sincronização desconhecida.";
inline constexpr std::string_view unknown_configure_sentence =
    "Confirmação de configuração desconhecida.";
inline constexpr std::string_view configure_mismatch_sentence =
    "Confirmação de configuração remota incompatível.";
inline constexpr std::string_view unknown_privacy_sentence =
    "Confirmação de privacidade desconhecida.";
inline constexpr std::string_view invalid_privacy_sentence =
    "Confirmação de privacidade inválida.";
inline constexpr std::string_view metrics_out_of_bounds_sentence =
    "Métricas remotas fora dos limites.";

// Applies one reply; the sentence that ends the session when the reply names an id this
// session never issued, contradicts what was asked or reports values out of range. Replies to
// an older request of a kind are accepted without clearing the newer one's wait.
Result<void> apply_control_reply(RemoteSession& session, const ControlReply& reply);

}  // namespace kivo::remote
