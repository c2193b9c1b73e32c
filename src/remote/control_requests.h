// What the technician's commands and sharing operations ask of the control channel: an input
// event, new stream settings, a privacy change, and the barrier that waits until every earlier
// request has been applied on the customer's computer. Requests are offered to the session's
// control queue without waiting; the settings and privacy changes also serve a session in the
// customer's role, applied on this computer.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"
#include "remote/input_event.h"
#include "remote/remote_snapshot.h"
#include "remote/remote_state.h"
#include "remote/stream_settings.h"

namespace kivo::remote {

inline constexpr std::chrono::seconds barrier_wait{10};
inline constexpr std::chrono::milliseconds barrier_poll{10};

inline constexpr std::string_view control_ended_sentence = "O controle remoto está encerrado.";
inline constexpr std::string_view barrier_timeout_sentence =
    "O Cliente não confirmou o controle a tempo. Tente novamente.";
inline constexpr std::string_view control_lost_sentence =
    "O canal de controle ficou indisponível; conecte novamente.";
inline constexpr std::string_view keys_released_sentence =
    "O acesso remoto foi interrompido para liberar as teclas.";

// Puts one input event on the technician's control queue. A pointer move that finds the queue
// full is dropped; any other event that cannot be queued ends the session, so that the
// customer's side lets go of every key and button it holds.
Result<void> send_remote_input(RemoteState& state, const InputEvent& event);

// Stores the settings for later sessions; then, on the technician, makes them the requested
// settings and sends them to the customer (or, before the control channel is up, leaves them
// for its first request); on the customer, applies them at once. The snapshot, or the idle one
// without an active session.
Result<RemoteSnapshot> configure_remote_stream(RemoteState& state, const StreamSettings& settings);

// Asks the customer's computer to raise or lower its privacy cover (technician), or switches the
// cover here (customer); the answer shows later in the snapshot's privacy fields.
Result<RemoteSnapshot> set_remote_privacy(RemoteState& state, bool enabled);

// Sends a barrier and waits up to 10 s, on the remote clock, for its answer: success means every
// request queued before it has been applied by the customer. One barrier at a time per session;
// a cancelled transfer or an ended session ends the wait.
Result<void> sync_control_barrier(RemoteSession& session);

}  // namespace kivo::remote
