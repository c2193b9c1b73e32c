#include "remote/remote_session.h"

#include <algorithm>
#include <utility>

#include "remote/input_injection.h"
#include "remote/privacy_cover.h"
#include "remote/session_clock.h"

namespace kivo::remote {
namespace {

// The rest of a finish, once its ticket is drawn and active has been cleared by the caller.
void finish_cleared(RemoteSession& session, std::uint64_t ticket, std::string_view word,
                    std::optional<std::string> message, bool was_active) {
  // The caller has already cleared active, so this wakes the threads blocked in
  // wait_until_inactive.
  session.active.notify_all();
  transfer::cancel_transfer(session.transfer);
  std::vector<platform::TcpSocket> sockets;
  {
    std::lock_guard lock(session.sockets_mutex);
    // Sockets are swapped out under the lock and shut down after it is released. Because active is
    // already false, a concurrent track_remote_socket either registered its socket before the
    // swap, so it is shut here, or it sees the session inactive and shuts its own copy.
    sockets.swap(session.sockets);
  }
  for (auto& socket : sockets) socket.shutdown_both();
  sockets.clear();
  {
    std::lock_guard lock(session.control_sender_mutex);
    // Emptied under its own lock, so control requests that take this lock afterwards find no
    // sender.
    session.control_sender.reset();
  }
  // Held for the rest of the finish, so overlapping finishes run this part one at a time, and
  // last_finish_ticket is only touched under it.
  std::lock_guard action(session.action_lock);
  // Only the finish that saw active go from true to false does this, so a second finish skips it.
  if (session.role == "client" && was_active) {
    release_held_input();
    hide_privacy_cover();
  }
  session.privacy_enabled.store(false);
  session.privacy_pending.store(false);
  session.pending_configure_id.store(0);
  {
    std::lock_guard lock(session.latest_frame_mutex);
    // Swapping with an empty vector frees the buffer's capacity, which clear would keep.
    std::vector<std::uint8_t>().swap(session.latest_frame);
  }
  // The cleanup above runs on every call, but only the newest ticket writes the outcome. For
  // example, a failure draws ticket 1 and a stop draws ticket 2. If the stop arrives first, it
  // writes and sets last to 2, and the failure then returns here because 1 < 2.
  if (ticket < session.last_finish_ticket) return;
  session.last_finish_ticket = ticket;
  session.set_status(word);
  std::lock_guard lock(session.message_mutex);
  session.message = std::move(message);
}

}  // namespace

RemoteSession::RemoteSession(RemoteStartParams params,
                             std::shared_ptr<const RemoteServices> services_in)
    : interface_name(std::move(params.interface_name)),
      session_id(std::move(params.session_id)),
      role(std::move(params.role)),
      credential(std::move(params.credential)),
      local_address(params.local_address),
      peer_address(params.peer_address),
      started_at(remote_clock().now()),
      services(std::move(services_in)) {}

std::uint64_t RemoteSession::now_ms() const { return elapsed_ms(started_at, remote_clock().now()); }

void RemoteSession::wait_until_inactive() const {
  while (active.load()) active.wait(true);
}

void RemoteSession::set_status(std::string_view word) {
  std::lock_guard lock(status_mutex);
  status = word;
}

RemoteSnapshot remote_snapshot(RemoteSession& session) {
  RemoteSnapshot out;
  {
    std::lock_guard lock(session.quality_mutex);
    out.settings = session.quality_state.requested;
    out.effective_settings = session.quality_state.effective;
  }
  std::uint64_t window_bytes = 0;
  {
    std::lock_guard lock(session.frame_window_mutex);
    session.frame_window.evict(session.now_ms());
    // The frame count is divided as if it spans 2000 ms and is capped at 30, so 50 frames gives 25
    // fps.
    out.fps = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(session.frame_window.size() * 1000 / 2000, 30));
    session.frame_window.evict(session.now_ms());
    window_bytes = session.frame_window.sum();
  }
  // The customer computes the bitrate from its own window, so 500000 bytes gives 4000000 bits /
  // 2000 = 2000 kbps. The technician shows the value the other side reported.
  out.bitrate_kbps = session.role == "client"
                         ? static_cast<std::uint32_t>(
                               std::min<std::uint64_t>(window_bytes * 8 / 2000, 4294967295u))
                         : session.reported_bitrate_kbps.load();
  out.quality = out.effective_settings.quality;
  out.target_fps = out.effective_settings.fps;

  std::lock_guard status_lock(session.status_mutex);
  std::lock_guard message_lock(session.message_mutex);
  std::lock_guard privacy_lock(session.privacy_error_mutex);
  out.state = session.status;
  out.role = session.role;
  out.session_id = session.session_id;
  out.width = session.width.load();
  out.height = session.height.load();
  out.frames = session.frames.load();
  out.bytes = session.bytes.load();
  out.message = session.message;
  out.control_enabled =
      session.active.load() && session.video_ready.load() && session.control_ready.load();
  out.configuration_pending = session.pending_configure_id.load() != 0;
  out.rtt_ms = session.rtt_ms.load();
  out.encode_ms = session.encode_ms.load();
  // On the customer this shows the process-wide cover state; on the technician it shows the
  // session's own flag.
  out.privacy_enabled =
      session.role == "client" ? cover_active() : session.privacy_enabled.load();
  out.privacy_pending = session.privacy_pending.load();
  out.privacy_error = session.privacy_error;
  return out;
}

void mark_channel_ready(RemoteSession& session, bool is_video) {
  (is_video ? session.video_ready : session.control_ready).store(true);
  if (!session.active.load()) return;
  const bool both = session.video_ready.load() && session.control_ready.load();
  session.set_status(both ? "connected" : "waiting");
}

void fail_remote_session(RemoteSession& session, std::string message) {
  finish_if_active(session, "error", std::move(message));
}

void finish_remote_session(RemoteSession& session, std::string_view word,
                           std::optional<std::string> message) {
  // The ticket is drawn before active is exchanged, so the ticket order follows when each finish
  // began.
  const std::uint64_t ticket = session.finish_tickets.fetch_add(1) + 1;
  const bool was_active = session.active.exchange(false);
  finish_cleared(session, ticket, word, std::move(message), was_active);
}

void finish_if_active(RemoteSession& session, std::string_view word,
                      std::optional<std::string> message) {
  const std::uint64_t ticket = session.finish_tickets.fetch_add(1) + 1;
  // The ticket is drawn even when returning early, so a stop that begins after this point still
  // outranks it.
  if (!session.active.exchange(false)) return;
  finish_cleared(session, ticket, word, std::move(message), true);
}

Result<void> track_remote_socket(RemoteSession& session, const platform::TcpSocket& socket) {
  // The duplicate is made before the lock is taken. active is then checked under sockets_mutex,
  // the same lock a finish takes to swap the sockets out, so the copy is either registered and
  // later shut by the finish, or shut here.
  auto copy = socket.duplicate();
  if (!copy) return error_from_static(socket_untracked_sentence);
  std::unique_lock lock(session.sockets_mutex);
  if (session.active.load()) {
    session.sockets.push_back(std::move(*copy));
    return {};
  }
  copy->shutdown_both();
  lock.unlock();
  return error_from_static(access_ended_sentence);
}

}  // namespace kivo::remote
