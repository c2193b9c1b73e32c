/*
 * Runs the technician's end of the control channel. run_control_session connects, duplicates the
 * socket into a reading handle with a receive timeout, queues the configure request for the
 * current settings, and installs the queue's sender. It then starts a thread that decodes and
 * applies replies, and runs the sender loop on the calling thread. A failure on either side ends
 * the session through fail_remote_session. When the session has ended, the writer shuts the socket
 * down, which wakes the reader before it is joined.
 */
#include "remote/control_session.h"

#include <array>
#include <mutex>
#include <string>

#include "remote/channel_kind.h"
#include "remote/channel_socket.h"
#include "remote/control_frame.h"
#include "remote/control_replies.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/transport_error.h"

namespace kivo::remote {
namespace {

constexpr core::FixedText session_stage = "remote.session";

// The reading handle with its time-out (10 s), registered so that the session's end wakes it.
Result<platform::TcpSocket> open_reading_handle(RemoteSession& session,
                                                const platform::TcpSocket& socket) {
  // A separate handle lets the reader thread block in reads while the sender writes on the
  // original socket.
  auto reading = socket.duplicate();
  if (!reading) return std::unexpected(classify_transport_error(session_stage, reading.error()));
  if (auto set = reading->set_receive_timeout(session.services->reply_read_limit); !set) {
    return std::unexpected(classify_transport_error(session_stage, set.error()));
  }
  if (auto tracked = track_remote_socket(session, *reading); !tracked) {
    return std::unexpected(tracked.error());
  }
  return std::move(*reading);
}

// Queues the configure request of the current settings as the first request and puts the
// queue's sender into the session's slot, so that nothing a page sends can overtake it.
Result<void> install_sender(RemoteSession& session, ControlSender sender) {
  std::lock_guard slot(session.control_sender_mutex);
  // Taken under control_sender_mutex, the same lock every other request id is taken under, so this
  // configure request is ordered with them.
  const std::uint64_t id = session.next_request_id.fetch_add(1);
  {
    // The pending id and the settings it sends are fixed under the quality lock, as
    // configure_remote_stream does, so a configured reply is checked against matching settings.
    std::lock_guard quality(session.quality_mutex);
    session.pending_configure_id.store(id);
    const OfferOutcome offered =
        sender.offer({id, ControlConfigure{session.quality_state.requested}});
    if (offered != OfferOutcome::accepted) {
      std::uint64_t expected = id;
      session.pending_configure_id.compare_exchange_strong(expected, 0);
      return error_from_static(control_not_prepared_sentence);
    }
  }
  // The sender enters the slot only after the first request is queued; until then other commands
  // find no sender and cannot queue ahead of it.
  session.control_sender = std::move(sender);
  return {};
}

}  // namespace

Result<void> run_control_session(const std::shared_ptr<RemoteSession>& session) {
  auto socket = connect_channel(*session, control_port, ChannelKind::control);
  if (!socket) return std::unexpected(socket.error());
  auto reading = open_reading_handle(*session, *socket);
  if (!reading) return std::unexpected(reading.error());
  ControlQueue queue = make_control_queue();
  if (auto installed = install_sender(*session, std::move(queue.sender)); !installed) {
    return installed;
  }
  mark_channel_ready(*session, false);

  auto handle = std::make_shared<platform::TcpSocket>(std::move(*reading));
  auto reader = session->services->start_thread(
      [session, handle] { read_control_replies(*session, std::move(*handle)); });
  if (!reader) {
    // Whatever the system said, the session ends with the start-up sentence.
    fail_remote_session(*session, std::string(thread_start_failed_sentence));
    return error_from_static(thread_start_failed_sentence);
  }

  // The sender loop runs on this thread until the session ends, the queue closes or a write fails.
  Result<void> sent = run_control_sender(*session, queue.receiver, *socket);
  if (!sent) fail_remote_session(*session, sent.error().sentence());
  // If the queue closed while the session is still active, the socket stays open and join waits
  // for the reader to end on its own.
  if (!session->is_active()) socket->shutdown_both();
  reader->join();
  // Closed only after the reader has finished.
  socket->close();
  return sent;
}

void control_session_thread(std::shared_ptr<RemoteSession> session) {
  if (auto ran = run_control_session(session); !ran) {
    fail_remote_session(*session, ran.error().sentence());
  }
}

Result<void> run_control_sender(RemoteSession& session, const ControlReceiver& queue,
                                const platform::TcpSocket& socket) {
  // Four zero bytes are written whenever no request arrives within keepalive_period; the
  // customer's rate window counts them too.
  static constexpr std::array<std::uint8_t, 4> keepalive{0, 0, 0, 0};
  base::Clock& clock = remote_clock();
  while (session.is_active()) {
    ControlPop next = queue.pop(clock, keepalive_period);
    switch (next.kind) {
      case ControlPop::Kind::request:
        if (auto written = encode_control_request(socket, *next.request); !written) return written;
        break;
      case ControlPop::Kind::timed_out:
        if (auto written = socket.write_all(keepalive); !written) {
          return std::unexpected(classify_transport_error(control_send_stage, written.error()));
        }
        break;
      // A closed queue ends the loop with success.
      case ControlPop::Kind::closed:
        return {};
    }
  }
  return {};
}

void read_control_replies(RemoteSession& session, platform::TcpSocket socket) {
  Result<void> outcome;
  // The loop stops at the first decode or apply failure, or once the session is no longer active.
  while (outcome && session.is_active()) {
    auto reply = decode_control_reply(socket);
    if (!reply) {
      outcome = std::unexpected(reply.error());
    } else if (*reply) {
      outcome = apply_control_reply(session, **reply);
    }
  }
  // Closes only this thread's reading handle; the writing socket is closed by run_control_session.
  if (!outcome) fail_remote_session(session, outcome.error().sentence());
  socket.close();
}

}  // namespace kivo::remote
