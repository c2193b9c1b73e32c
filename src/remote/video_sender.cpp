#include "remote/video_sender.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/journal.h"
#include "remote/adaptive_quality.h"
#include "remote/capture_gate.h"
#include "remote/capture_screen.h"
#include "remote/frame_acks.h"
#include "remote/frame_encoding.h"
#include "remote/picture_digest.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/session_threads.h"
#include "remote/transport_error.h"
#include "remote/video_frame.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;

constexpr auto idle_pause = 5ms;
constexpr auto deadline_slice = 10ms;
// A still screen is not polled: the sender sleeps until the display reports something (drawing,
// the cursor, the pointer moved by the technician's input or the customer's), so the change goes
// out at once and a still desktop costs next to nothing. The sleep is cut into slices, after
// each of which the sender sees an ended session or new settings; it asks the display (a round
// trip) only when woken, and when the second's frame or the periodic grab is due.
constexpr auto still_wait_slice = 100ms;

// What the sender keeps between iterations.
struct SenderState {
  std::uint64_t sequence = 0;
  std::optional<PictureDigest> previous_digest;
  // True until the technician has the screen as it looks now: the display reported a change
  // that no frame sent since shows. Only a send or an unchanged picture clears it.
  bool screen_changed = true;
  // The display may have something to report: it woke the sender, or was never asked.
  bool look = true;
  // The settings of the last picture the technician has (sent, or found unchanged): new ones
  // may make another frame of the same screen.
  std::optional<StreamSettings> shown_settings;
  // The last frame sent, its settings and layout: an unchanged screen's frame a second is this
  // one again, byte for byte what capturing and encoding the same picture would give.
  std::vector<std::uint8_t> sent_jpeg;
  std::optional<StreamSettings> sent_settings;
  CaptureLayout sent_layout;
  // When the pixels were last grabbed: a still screen is grabbed again now and then.
  base::MonoTime last_grab;
  base::MonoTime last_send;
  base::MonoTime deadline;
  std::uint64_t last_frame_bytes = 0;
  std::uint64_t next_send_ms = 0;
  std::uint64_t processing_ms = 0;
  PressureTimers timers;
};

std::uint64_t capped_ms(base::MonoTime since) {
  return std::min<std::uint64_t>(elapsed_ms(since, remote_clock().now()), 60000);
}

StreamSettings effective_now(RemoteSession& session) {
  std::lock_guard lock(session.quality_mutex);
  return session.quality_state.effective;
}

// The frame window's room for size after eviction; false when it is full or too small.
bool admit_to_window(RemoteSession& session, const StreamSettings& e, std::uint64_t size) {
  std::lock_guard lock(session.frame_window_mutex);
  const std::uint64_t now = session.now_ms();
  session.frame_window.evict(now);
  if (session.frame_window.size() >= byte_window_capacity ||
      window_room(session.frame_window.sum(), e) < size) {
    return false;
  }
  return session.frame_window.append(now, size);
}

bool pending_blocked(RemoteSession& session, const StreamSettings& e, std::uint64_t size,
                     std::optional<std::uint64_t> in_flight_wait = std::nullopt,
                     bool* aged = nullptr) {
  std::lock_guard lock(session.pending_mutex);
  std::uint64_t sum = 0;
  for (const auto& frame : session.pending_frames) sum += frame.bytes;
  const bool blocked = pending_blocks(session.pending_frames.size(), sum, e, size);
  if (aged != nullptr) {
    *aged = blocked && in_flight_wait && !session.pending_frames.empty() &&
            elapsed_ms(session.pending_frames.front().sent_at, remote_clock().now()) >
                *in_flight_wait;
  }
  return blocked;
}

// The start of an iteration: the signals, the adaptation, and the settings now in force.
StreamSettings adapt(RemoteSession& session, SenderState& s, std::uint64_t now, bool& pending) {
  StreamSettings e;
  std::uint64_t baseline = 0;
  {
    std::lock_guard lock(session.quality_mutex);
    e = session.quality_state.effective;
    baseline = session.quality_state.rtt_baseline_ms;
  }
  std::uint64_t window_sum = 0;
  {
    std::lock_guard lock(session.frame_window_mutex);
    session.frame_window.evict(now);
    window_sum = session.frame_window.sum();
  }
  const bool window_blocked = s.last_frame_bytes > 0 &&
                              window_blocks(window_room(window_sum, e), e, s.last_frame_bytes);
  const bool w = s.timers.window_congested(window_blocked, now);
  bool a = false;
  pending = pending_blocked(session, e, size_estimate(e, s.last_frame_bytes),
                            in_flight_wait_ms(baseline), &a);
  const bool t = s.timers.pacing_stalled(now < s.next_send_ms, now, e);
  const QualitySignals signals{w || a || t, session.rtt_ms.load(), s.processing_ms,
                               acked_kbps(session, now)};
  bool changed = false;
  {
    std::lock_guard lock(session.quality_mutex);
    changed = adapt_effective_settings(session.quality_state, signals, now);
    e = session.quality_state.effective;
  }
  if (changed) {
    core::DiagnosticEvent record("remote.session", "ok");
    record.set_count(e.fps);
    core::record_diagnostic_event(record);
  }
  return e;
}

// Sleeps towards the deadline in short slices; false when the session ended meanwhile.
bool wait_for_deadline(const RemoteSession& session, base::MonoTime deadline) {
  base::Clock& clock = remote_clock();
  while (session.is_active()) {
    const auto now = clock.now();
    if (now >= deadline) return true;
    clock.sleep_for(std::min<base::Duration>(deadline - now, deadline_slice));
  }
  return false;
}

Result<void> send_frames(RemoteSession& session, const platform::TcpSocket& socket) {
  base::Clock& clock = remote_clock();
  SenderState s;
  s.last_send = clock.now() - 2s;
  s.deadline = clock.now();
  while (session.is_active()) {
    const std::uint64_t now = session.now_ms();
    bool pending = false;
    StreamSettings e = adapt(session, s, now, pending);
    if (now < s.next_send_ms || pending) {
      clock.sleep_for(idle_pause);
      continue;
    }
    const std::uint64_t estimate = size_estimate(e, s.last_frame_bytes);
    {
      std::lock_guard lock(session.frame_window_mutex);
      session.frame_window.evict(now);
      if (window_blocks(window_room(session.frame_window.sum(), e), e, estimate)) {
        clock.sleep_for(idle_pause);
        continue;
      }
    }
    if (!wait_for_deadline(session, s.deadline)) return {};
    if (pending_blocked(session, e, estimate)) continue;

    const base::MonoTime capture_start = clock.now();
    const base::Duration interval{frame_interval_ns(e)};
    // The display's reports are not the whole truth: some drawing is never reported as damage,
    // and the monitors may be rearranged. A still screen is grabbed and hashed again every few
    // seconds all the same (a fraction of a millisecond at 1920×1080).
    const bool grab_due = capture_start - s.last_grab >= still_screen_regrab;
    const bool second_up = capture_start - s.last_send >= 1s;
    if (s.look || second_up || grab_due || s.shown_settings != e) {
      s.screen_changed = take_screen_changes().any() || s.screen_changed;
      s.look = false;
    }
    // A still screen is neither grabbed nor hashed nor encoded: the picture could only equal the
    // last one sent, which the digest step would discard until the second is up, and then
    // encode to the same bytes.
    if (!s.screen_changed && s.shown_settings == e && !second_up && !grab_due) {
      const base::MonoTime wake = std::min(
          {s.last_send + 1s, s.last_grab + still_screen_regrab, capture_start + still_wait_slice});
      s.look = wait_for_screen_changes(
          std::chrono::ceil<std::chrono::milliseconds>(wake - capture_start));
      s.deadline = clock.now();
      continue;
    }
    const bool unchanged = !s.screen_changed && s.sent_settings == e && !s.sent_jpeg.empty();
    const bool again = unchanged && !grab_due;
    std::optional<EncodedFrame> encoded;
    CaptureLayout layout;
    std::optional<PictureDigest> digest;
    // The figures of the last frame actually encoded: a frame sent again took no capture and no
    // encoding, and reporting that as a fast machine would both show the technician 0 ms and let
    // auto mode climb on every still second.
    std::optional<std::uint64_t> encode_ms;
    if (again) {
      // The capture's own gate still decides whether the desktop may be shown.
      if (auto desktop = check_interactive_desktop(); !desktop) {
        record_stage_error("remote.capture", "remote_capture_failed");
        return std::unexpected(desktop.error());
      }
      encoded = EncodedFrame{std::move(s.sent_jpeg), e.quality};
      layout = s.sent_layout;
      digest = s.previous_digest;
    } else {
      auto frame = capture_screen(e.width, e.height);
      if (!frame) {
        record_stage_error("remote.capture", "remote_capture_failed");
        return std::unexpected(frame.error());
      }
      if (frame->layout.frame_width > e.width || frame->layout.frame_height > e.height) {
        return error_from_static(profile_exceeded_sentence);
      }
      s.last_grab = capture_start;
      if (effective_now(session) != e) continue;
      if (unchanged) {
        // The periodic grab of a screen the display calls still: hashed on its own, as it almost
        // always equals the frame the technician has, and encoded only when it does not. The
        // frame of the second, when due, is the last one again.
        digest = picture_digest(frame->pixels);
        if (digest == s.previous_digest && frame->layout == s.sent_layout) {
          s.shown_settings = e;
          s.deadline = capture_start + interval;
          continue;
        }
      }
      // The grab is read once: each band of rows is hashed (unless it already was) just before
      // the encoder reads it, while it is in the cache. A picture equal to the last one sent is
      // still not sent; its encoding, done for nothing, is the price of a repaint that changed no
      // pixel, which is rare beside a frame that moves. The encoding is timed apart from the
      // capture before it.
      const base::MonoTime encode_start = clock.now();
      const bool within_second = encode_start - s.last_send < 1s;
      PictureDigestRows digest_rows(frame->pixels);
      RowsAhead rows_ahead;
      if (!digest) {
        rows_ahead = [&digest_rows](std::uint32_t end) { digest_rows.hash_rows_before(end); };
      }
      auto fresh = encode_within_budget(*frame, e.quality, frame_byte_budget(e), rows_ahead);
      if (!digest) digest = digest_rows.finish();
      if (s.previous_digest == digest && frame->layout == s.sent_layout && within_second) {
        s.screen_changed = false;
        s.shown_settings = e;
        s.deadline = capture_start + interval;
        continue;
      }
      if (!fresh) {
        if (!adaptive_limits_apply(e)) {
          record_stage_error("remote.encode", "remote_encode_failed");
          return std::unexpected(fresh.error());
        }
        {
          std::lock_guard lock(session.quality_mutex);
          degrade_after_encode_failure(session.quality_state, session.now_ms());
        }
        clock.sleep_for(idle_pause);
        s.last_frame_bytes = 0;
        continue;
      }
      encode_ms = capped_ms(encode_start);
      encoded = std::move(*fresh);
      layout = frame->layout;
    }
    if (encode_ms) session.encode_ms.store(*encode_ms);
    {
      std::lock_guard lock(session.quality_mutex);
      if (session.quality_state.effective != e) {
        s.deadline = clock.now();
        continue;
      }
      settle_encoded_quality(session.quality_state, encoded->quality);
      e.quality = session.quality_state.effective.quality;
    }
    if (!again) s.processing_ms = capped_ms(capture_start);
    const std::uint64_t size = encoded->jpeg.size();
    if (pending_blocked(session, e, size) || effective_now(session) != e) {
      s.deadline = clock.now();
      continue;
    }
    if (!admit_to_window(session, e, size)) {
      s.deadline = capture_start + interval;
      continue;
    }
    {
      std::lock_guard lock(session.pending_mutex);
      if (session.pending_frames.size() >= 3) {
        return error_from_static(inconsistent_window_sentence);
      }
      session.pending_frames.push_back({clock.now(), s.sequence, size});
    }
    if (!session.is_active()) return {};
    {
      std::lock_guard lock(session.capture_layout_mutex);
      session.capture_layout = layout;
    }
    s.next_send_ms =
        session.now_ms() + std::max<std::uint64_t>(1, (size * 8 + e.bitrate_kbps - 1) / e.bitrate_kbps);
    const VideoFrameHeader header{static_cast<std::uint32_t>(size),
                                  static_cast<std::uint16_t>(layout.frame_width),
                                  static_cast<std::uint16_t>(layout.frame_height),
                                  s.sequence};
    platform::SocketResult<void> written = socket.write_all(encode_frame_header(header));
    if (written) written = socket.write_all(encoded->jpeg);
    if (!written) {
      return std::unexpected(classify_transport_error("remote.video_send", written.error()));
    }
    s.last_frame_bytes = size;
    s.previous_digest = digest;
    s.screen_changed = false;
    s.shown_settings = e;
    s.sent_settings = e;
    s.sent_layout = layout;
    s.sent_jpeg = std::move(encoded->jpeg);
    s.last_send = clock.now();
    session.width.store(header.width);
    session.height.store(header.height);
    session.frames.fetch_add(1);
    session.bytes.fetch_add(size);
    if (s.sequence == 0) record_stage_ok("remote.first_frame", size);
    if (s.sequence == UINT64_MAX) return error_from_static(sequence_exhausted_sentence);
    ++s.sequence;
    s.deadline = capture_start + interval;
    if (s.deadline < clock.now()) s.deadline = clock.now();
  }
  return {};
}

void frame_ack_thread(const std::shared_ptr<RemoteSession>& session, platform::TcpSocket socket) {
  Result<void> read = read_frame_acks(*session, socket);
  socket.close();
  if (!read) fail_remote_session(*session, read.error().sentence());
}

}  // namespace

Result<void> read_frame_acks(RemoteSession& session, const platform::TcpSocket& socket) {
  while (session.is_active()) {
    FrameAckBytes bytes{};
    if (auto read = socket.read_exact(bytes); !read) {
      return std::unexpected(classify_transport_error("remote.frame_ack", read.error()));
    }
    const std::uint64_t sequence = decode_frame_ack(bytes);
    PendingFrame frame;
    {
      std::lock_guard lock(session.pending_mutex);
      if (session.pending_frames.empty() || session.pending_frames.front().sequence != sequence) {
        return error_from_static(ack_out_of_order_sentence);
      }
      frame = session.pending_frames.front();
      session.pending_frames.pop_front();
    }
    record_frame_ack(session, frame, session.now_ms());
  }
  return {};
}

Result<void> run_video_sender(const std::shared_ptr<RemoteSession>& session,
                              Result<platform::TcpSocket> accepted) {
  if (!accepted) return std::unexpected(accepted.error());
  platform::TcpSocket& socket = *accepted;
  mark_channel_ready(*session, true);
  auto duplicate = socket.duplicate();
  if (!duplicate) {
    return std::unexpected(classify_transport_error("remote.session", duplicate.error()));
  }
  if (auto tracked = track_remote_socket(*session, *duplicate); !tracked) return tracked;
  auto reader_socket = std::make_shared<platform::TcpSocket>(std::move(*duplicate));
  auto reader = start_session_thread(session, [session, reader_socket] {
    frame_ack_thread(session, std::move(*reader_socket));
  });
  if (!reader) return error_from_static(thread_start_failed_sentence);
  Result<void> sent = send_frames(*session, socket);
  if (sent) {
    finish_if_active(*session, "stopped", std::nullopt);
  } else {
    fail_remote_session(*session, sent.error().sentence());
  }
  join_started(reader);
  socket.close();
  return sent;
}

}  // namespace kivo::remote
