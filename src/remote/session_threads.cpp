/*
 * Starts a session's helper threads through its services, turning a refusal into a failed session,
 * and joins them afterwards.
 */
#include "remote/session_threads.h"

#include "remote/remote_session.h"

namespace kivo::remote {

std::optional<std::thread> start_session_thread(const std::shared_ptr<RemoteSession>& session,
                                                std::function<void()> body) {
  auto thread = session->services->start_thread(std::move(body));
  if (!thread) {
    fail_remote_session(*session, thread.error().sentence());
    return std::nullopt;
  }
  return std::move(*thread);
}

void join_started(std::optional<std::thread>& thread) {
  // An empty optional, left by a refused start, is skipped.
  if (thread && thread->joinable()) thread->join();
}

}  // namespace kivo::remote
