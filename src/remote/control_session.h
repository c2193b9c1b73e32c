// The technician's end of the control channel: the control session that connects it once the
// video channel is up, sends the current settings first and then every queued request (a
// keepalive after 500 ms without one), and the reply reader beside it that checks and applies
// the customer's answers.
#pragma once

#include <chrono>
#include <memory>

#include "base/result.h"
#include "platform/tcp.h"
#include "remote/control_queue.h"

namespace kivo::remote {

struct RemoteSession;

inline constexpr std::chrono::milliseconds keepalive_period{500};
// The customer reports its status every second; a channel silent this long has failed.
inline constexpr std::chrono::seconds reply_read_timeout{10};

inline constexpr std::string_view control_not_prepared_sentence =
    "Não foi possível preparar o canal de controle.";

// Connects and authenticates the control channel, queues the first configure request, marks the
// channel ready, starts the reply reader and runs the sender loop until the session ends or the
// channel fails; the reader has ended when it returns.
Result<void> run_control_session(const std::shared_ptr<RemoteSession>& session);
// The thread body: a failure of run_control_session ends a still active session with it.
void control_session_thread(std::shared_ptr<RemoteSession> session);

// Writes each request as it comes, a keepalive after 500 ms without one; success once the
// session has ended or the queue has closed.
Result<void> run_control_sender(RemoteSession& session, const ControlReceiver& queue,
                                const platform::TcpSocket& socket);
// Reads and applies replies until the session ends; a failure while it is active ends it.
void read_control_replies(RemoteSession& session, platform::TcpSocket socket);

}  // namespace kivo::remote
