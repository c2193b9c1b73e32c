// The threads a session starts beside its session thread, each owning what it is handed; and
// the ones that have nothing to do yet hold their listener until the session ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/result.h"
#include "platform/tcp.h"

namespace kivo::remote {

struct RemoteSession;

// Starts body on a thread through the session's services; a refusal fails the session with
// its sentence and gives nothing.
std::optional<std::thread> start_session_thread(const std::shared_ptr<RemoteSession>& session,
                                                std::function<void()> body);
// Waits for a thread that was started.
void join_started(std::optional<std::thread>& thread);

// The customer's control receiver (control_receiver.h): serves the control channel, finishes a
// still-active session with the sentence of its failure, releases held input and closes the
// listener.
void control_receiver_thread(std::shared_ptr<RemoteSession> session,
                             platform::TcpListener listener);

}  // namespace kivo::remote
