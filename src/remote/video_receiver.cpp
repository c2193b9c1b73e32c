/*
 * Runs the receiving end of the video channel. It connects the channel, starts the control session
 * thread beside it, then receives frames until the session stops or a frame fails. Each frame is a
 * header, checked against the expected sequence and limits, then its JPEG body, checked again. The
 * frame then replaces the session's latest frame, updates the counters and frame window, and is
 * acknowledged with its sequence.
 */
#include <vector>

#include "remote/channel_socket.h"
#include "remote/control_session.h"
#include "remote/remote_session.h"
#include "remote/session_threads.h"
#include "remote/transport_error.h"
#include "remote/video_frame.h"
#include "remote/video_sender.h"

namespace kivo::remote {
namespace {

Result<void> receive_frames(RemoteSession& session, const platform::TcpSocket& socket) {
  std::uint64_t expected = 0;
  while (session.is_active()) {
    FrameHeaderBytes header_bytes{};
    if (auto read = socket.read_exact(header_bytes); !read) {
      return std::unexpected(classify_transport_error("remote.video_receive", read.error()));
    }
    const VideoFrameHeader header = decode_frame_header(header_bytes);
    if (!frame_header_acceptable(header, expected)) {
      record_stage_error("remote.video_receive", "remote_protocol");
      return error_from_static(frame_out_of_bounds_sentence);
    }
    // The header check caps the length at 2 MiB, which bounds this allocation.
    std::vector<std::uint8_t> frame(header.length);
    if (auto read = socket.read_exact(frame); !read) {
      return std::unexpected(classify_transport_error("remote.video_receive", read.error()));
    }
    if (auto checked = check_jpeg_frame(header.width, header.height, frame); !checked) {
      return checked;
    }
    {
      std::lock_guard lock(session.latest_frame_mutex);
      session.latest_frame = std::move(frame);
    }
    session.width.store(header.width);
    session.height.store(header.height);
    // fetch_add returns the prior count, so only the first frame writes the first-frame record.
    if (session.frames.fetch_add(1) == 0) record_stage_ok("remote.first_frame", header.length);
    session.bytes.fetch_add(header.length);
    {
      std::lock_guard lock(session.frame_window_mutex);
      const std::uint64_t now = session.now_ms();
      session.frame_window.evict(now);
      (void)session.frame_window.append(now, header.length);
    }
    // The acknowledgement is sent only after the frame has been checked and stored.
    if (auto sent = socket.write_all(encode_frame_ack(header.sequence)); !sent) {
      return std::unexpected(classify_transport_error("remote.frame_ack", sent.error()));
    }
    // Receiving stops at the last sequence number, since adding one would wrap to 0.
    if (header.sequence == UINT64_MAX) return error_from_static(sequence_exhausted_sentence);
    expected = header.sequence + 1;
  }
  return {};
}

}  // namespace

Result<void> run_video_receiver(const std::shared_ptr<RemoteSession>& session) {
  auto socket = connect_channel(*session, video_port, ChannelKind::video);
  if (!socket) return std::unexpected(socket.error());
  mark_channel_ready(*session, true);
  auto control = start_session_thread(session, [session] { control_session_thread(session); });
  // A refused start has already failed the session with its own sentence.
  if (!control) return error_from_static(thread_start_failed_sentence);
  Result<void> received = receive_frames(*session, *socket);
  if (received) {
    // A clean exit from the loop means the session stopped being active; it is marked stopped only
    // if it is still active.
    finish_if_active(*session, "stopped", std::nullopt);
  } else {
    fail_remote_session(*session, received.error().sentence());
  }
  join_started(control);
  socket->close();
  return received;
}

}  // namespace kivo::remote
