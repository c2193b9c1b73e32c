// Starting and stopping remote sessions, the reads other areas make of the current one, and the
// session thread that runs one side of a session and cleans up after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "remote/remote_snapshot.h"
#include "remote/remote_start_params.h"
#include "remote/remote_state.h"

namespace kivo::remote {

inline constexpr std::string_view previous_cleanup_sentence =
    "Aguarde a limpeza do acesso remoto anterior.";
inline constexpr std::string_view rule_cleanup_pending_sentence =
    "O acesso foi interrompido; a limpeza da regra de conexão será tentada novamente.";

// Checks the parameters, stops a session of another id (refusing while it cleans up), starts a
// new one from the stored settings on a thread of its own: its snapshot. The running session's
// snapshot, unchanged, when params name it.
Result<RemoteSnapshot> start_remote_session(RemoteState& state, RemoteStartParams params);
// Finishes the current session ("stopped") when no id is given or the id is its own; its
// snapshot, or the idle one.
RemoteSnapshot stop_remote_session(RemoteState& state,
                                   std::optional<std::string_view> session_id = std::nullopt);
std::optional<std::string> active_remote_session_id(RemoteState& state);
RemoteSnapshot remote_status_snapshot(RemoteState& state);
// No session, or the last one's thread finished and its transfer is not working.
bool remote_session_settled(RemoteState& state);
// The diagnostics report's "remoteSummary" of the current status.
nlohmann::json remote_summary(RemoteState& state);

// The session thread's body: the side of the session's role, then the firewall rule's removal,
// then finished and the "remote.session" journal record.
void run_remote_session(const std::shared_ptr<RemoteSession>& session);

}  // namespace kivo::remote
